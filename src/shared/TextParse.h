// Text as the tool reads it: trimming, integers, case, path parts; and
// text as a message shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string TrimText(std::string_view s);  // blanks and control characters at both ends
// Integer text as the tool reads numbers: leading blanks, optional sign,
// decimal, or hexadecimal after "$", "x" or "0x"; nothing may follow.
bool ParseInteger(std::string_view s, int32_t& value);
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string s);
std::string ChangeExtension(const std::string& path, const std::string& ext);
std::string DirectoryOf(const std::string& path);  // with its trailing separator, or empty
// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are no valid sequence.
std::size_t Utf8Length(const std::string& s, std::size_t i);
// Which bytes a text shown in a message keeps as they are; the others go
// as \xHH, so that what an editor or a terminal hides shows.
enum class TShownBytes {
  Utf8,          // whole UTF-8 sequences, but not control bytes: text from a file
  AllButControl,  // every byte but a control byte (below 0x20, 0x7F): an argument as typed
  PrintableAscii,  // 0x20 to 0x7E only: bytes from the device
};
// The one escaper of the messages.
std::string ShownText(const std::string& s, TShownBytes keep = TShownBytes::Utf8);
