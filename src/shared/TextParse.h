// Text as the tool reads it: trimming, integers, upper case, path parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string TrimText(std::string_view s);  // blanks and control characters at both ends
// Integer text as the tool reads numbers: leading blanks, optional sign,
// decimal, or hexadecimal after "$", "x" or "0x"; nothing may follow.
bool ParseInteger(std::string_view s, int32_t& value);
std::string UpperAscii(std::string_view s);
std::string ChangeExtension(const std::string& path, const std::string& ext);
std::string DirectoryOf(const std::string& path);  // with its trailing separator, or empty
