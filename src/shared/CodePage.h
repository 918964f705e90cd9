// Conversions between the program's text (UTF-8) and the single-byte code
// pages the device speaks. The tables are our own data, so the bytes of a
// frame never depend on the host's locale.
#pragma once

#include <cstddef>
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

// Windows-1251 bytes to UTF-8 text, refusing the one byte 1251 leaves
// unassigned (0x98): false with its offset in bad.
bool AnsiToUtf8Checked(std::string_view bytes, std::string& text, std::size_t& bad);

// A single-byte or multi-byte code page a text file may be saved in, as the
// settings file reads a line that is not UTF-8.
struct TextCodePage {
  std::string Name;  // for messages: "Windows-1251"
  // The bytes as UTF-8 text; false with the offset of the first byte that
  // has no character in the code page. Null: no such code page to fall back to.
  bool (*ToUtf8)(std::string_view bytes, std::string& text, std::size_t& bad) = nullptr;
};

// Windows-1251, from the tables here.
TextCodePage Windows1251();

// The code page of files saved by programs that know no UTF-8: on Windows
// the system's ANSI code page, elsewhere Windows-1251, the one this program
// speaks to the device (codepage_win32.cpp, codepage_posix.cpp).
TextCodePage SystemAnsiCodePage();

}  // namespace codepage
