// Console output: the text a Windows console is given, and which streams
// count as a console. Runs on every platform.
#include <gtest/gtest.h>

#include <cstdio>

#include "Console.h"

namespace {

// Covers one to four byte sequences and the ways they can be malformed. Both sides are compared
// whole, so a lost or an extra replacement character fails the row.
TEST(Utf8ToUtf16, GivesTheConsoleTheCharactersAsWritten) {
  struct Row {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // A broken sequence is not swallowed as a unit: E2 82 before z gives two replacements and z
  // survives. ED A0 80 would decode to the surrogate D800 and F4 90 80 80 to 110000 hex, so each
  // of their bytes is replaced. The nul row passes its length, since a plain literal would stop at
  // the nul.
  const Row rows[] = {
      {.name = "ascii with line ends", .utf8 = "\rReaded 64 bytes \r\n", .utf16 = u"\rReaded 64 bytes \r\n"},
      {.name = "device description", .utf8 = "Неверный пароль", .utf16 = u"Неверный пароль"},
      {.name = "file name", .utf8 = "Ёжик №1.bin", .utf16 = u"Ёжик №1.bin"},
      {.name = "three bytes", .utf8 = "€ ✓", .utf16 = u"€ ✓"},
      {.name = "beyond 16 bits: a surrogate pair", .utf8 = "a\xF0\x9F\x98\x80z", .utf16 = u"a\U0001F600z"},
      {.name = "nul kept", .utf8 = std::string("a\0b", 3), .utf16 = std::u16string(u"a\0b", 3)},
      {.name = "empty", .utf8 = "", .utf16 = u""},
      // Not UTF-8: one replacement per bad byte, what follows is read afresh.
      {.name = "cp1251 byte", .utf8 = "\xCF\xF0x", .utf16 = u"\uFFFD\uFFFDx"},
      {.name = "truncated at the end", .utf8 = "ok\xD0", .utf16 = u"ok\uFFFD"},
      {.name = "truncated before ascii", .utf8 = "\xE2\x82z", .utf16 = u"\uFFFD\uFFFDz"},
      {.name = "lone continuation", .utf8 = "\x80\xBF", .utf16 = u"\uFFFD\uFFFD"},
      {.name = "overlong slash", .utf8 = "\xC0\xAF", .utf16 = u"\uFFFD\uFFFD"},
      {.name = "encoded surrogate", .utf8 = "\xED\xA0\x80", .utf16 = u"\uFFFD\uFFFD\uFFFD"},
      {.name = "above U+10FFFF", .utf8 = "\xF4\x90\x80\x80", .utf16 = u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {.name = "five-byte lead", .utf8 = "\xF8\x88", .utf16 = u"\uFFFD\uFFFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(Utf8ToUtf16(row.utf8), row.utf16) << row.name;
}

TEST(ConsoleText, EveryLineEndsWithCrLf) {
  struct Row {
    std::string text;
    std::u16string shown;
  };
  // A line feed gains a carriage return unless one already stands before it, so "kept" is not
  // doubled. A carriage return alone, which rewrites a progress line, passes through, and no line
  // end is added where the text has none.
  const Row rows[] = {
      {.text = "Reading NVR ...\n", .shown = u"Reading NVR ...\r\n"},
      {.text = "\rReaded 64 bytes of 4096 ", .shown = u"\rReaded 64 bytes of 4096 "},
      {.text = "Код 3:\nАрхив закрыт\n", .shown = u"Код 3:\r\nАрхив закрыт\r\n"},
      {.text = "kept\r\n", .shown = u"kept\r\n"},
      {.text = "\n\n", .shown = u"\r\n\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(ConsoleText(row.text), row.shown) << row.text;
}

TEST(IsConsole, FilesAndTheNullDeviceAreNotConsoles) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsConsole(file));
  std::fclose(file);
  // A character device, but no console: its bytes go the byte way.
#ifdef _WIN32
  const char* nullDevice = "NUL";
#else
  const char* nullDevice = "/dev/null";
#endif
  // The C runtime's _isatty on Windows reports any character device, NUL included, so a check
  // resting on it alone would fail here.
  std::FILE* null = std::fopen(nullDevice, "w");
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(IsConsole(null));
  std::fclose(null);
}

}  // namespace
