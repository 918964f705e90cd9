// Hexadecimal text, the one helper for frames, chunk data and messages:
// written in upper case, read in either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case digits: 0x0A is "0A".
std::string HexByte(uint8_t b);

// Two upper-case digits for every byte.
std::string HexText(const uint8_t* data, std::size_t count);

// The value of one hex digit of either case, or -1 for any other character.
int HexValue(char c);

// The byte written as the two hex digits (either case) at s[pos], s[pos + 1];
// false when they are missing or not hex digits.
bool ReadHexByte(std::string_view s, std::size_t pos, uint8_t& out);
