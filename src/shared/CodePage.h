// Conversions between the program's text (UTF-8) and the single-byte code
// pages the device speaks. The tables are our own data, so the bytes of a
// frame never depend on the host's locale.
#pragma once

#include <string>
#include <string_view>

namespace codepage {

// UTF-8 text to Windows-1251 bytes; a character 1251 cannot hold becomes '?'.
std::string Utf8ToAnsi(std::string_view text);

// Windows-1251 bytes to UTF-8 text.
std::string AnsiToUtf8(std::string_view bytes);

// Windows-1251 bytes to CP866 bytes, in place semantics: bytes below 0x80
// are kept, a 1251 character CP866 cannot hold becomes '?'.
std::string AnsiToOem(std::string_view bytes);

// CP866 bytes to UTF-8 text (used by tests and the emulator-facing tools).
std::string OemToUtf8(std::string_view bytes);

// One Unicode code point to 1251; returns false when 1251 has no such character.
bool CodePointToAnsi(char32_t cp, unsigned char& out);

}  // namespace codepage
