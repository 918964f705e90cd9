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
// Text from a file as it may appear in a message: control bytes, and
// bytes that are no UTF-8, as \xHH, so that what an editor hides shows.
std::string ShownText(const std::string& s);
