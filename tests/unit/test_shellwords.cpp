// The words of a printed command, quoted for each shell: what a POSIX
// shell or cmd.exe with the C runtime's splitting hands the program is the
// text given. The POSIX side is also run through bash, with the whole
// program, in tests/posix/test_undo.cpp.
#include <gtest/gtest.h>

#include "ShellWords.h"

namespace {

struct QuoteRow {
  const char* text;
  const char* posix;
  const char* cmd;
};

TEST(ShellWords, EachShellGetsTheNameBackAsWritten) {
  const QuoteRow rows[] = {
      {"fram.bin", "fram.bin", "fram.bin"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      // Quoted for cmd too: bash, handing a line on to cmd, eats bare backslashes.
      {"C:\\Service\\fram.bin", "'C:\\Service\\fram.bin'", "\"C:\\Service\\fram.bin\""},
      {"tcp://10.0.0.5:4001", "tcp://10.0.0.5:4001", "tcp://10.0.0.5:4001"},
      {"my backup.bin", "'my backup.bin'", "\"my backup.bin\""},
      {"$HOME/`id`/$(id).bin", "'$HOME/`id`/$(id).bin'", "\"$HOME/`id`/$(id).bin\""},
      {"it's", "'it'\\''s'", "\"it's\""},
      {"", "''", "\"\""},
      // cmd expands %PATH% even in quotes: the % goes outside them, so
      // that what lies between two of them holds a quote, which no
      // variable's name does.
      {"%PATH%.bin", "%PATH%.bin", "\"\"%\"PATH\"%\".bin\""},
      // A backslash before a closing quote is doubled, or the runtime
      // would take the quote for a character of the name.
      {"D:\\100%\\x y", "'D:\\100%\\x y'", "\"D:\\100\"%\"\\x y\""},
      {"D:\\my dir\\", "'D:\\my dir\\'", "\"D:\\my dir\\\\\""},
      {"a&b|c>d", "'a&b|c>d'", "\"a&b|c>d\""},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(PosixShellWord(row.text), row.posix);
    EXPECT_EQ(CmdWord(row.text), row.cmd);
  }
}

// At the head of a command NAME=VALUE is an assignment to a POSIX shell:
// a program whose name holds '=' is quoted there, and only there.
TEST(ShellWords, AProgramNameHoldingAnEqualsSignIsQuoted) {
  const QuoteRow rows[] = {
      {"/opt/memxfr/memxfr", "/opt/memxfr/memxfr", "/opt/memxfr/memxfr"},
      {"/opt/a=b/memxfr", "'/opt/a=b/memxfr'", "\"/opt/a=b/memxfr\""},
      {"C:\\Program Files\\memxfr.exe", "'C:\\Program Files\\memxfr.exe'", "\"C:\\Program Files\\memxfr.exe\""},
  };
  for (const QuoteRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(PosixProgramWord(row.text), row.posix);
    EXPECT_EQ(CmdWord(row.text), row.cmd);
  }
  EXPECT_EQ(PosixShellWord("/opt/a=b/memxfr"), "/opt/a=b/memxfr") << "as an argument it is no assignment";
}

}  // namespace
