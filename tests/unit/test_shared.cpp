/*
 * Holds the text helpers, the reading of the command line and the settings file to exact results.
 * Where many inputs share a rule, a test walks a table of rows and prints the row on failure, so a
 * new case is usually a new row. Settings pass through two stages: TSettingsFile parses text into
 * values kept as strings under lower-case keys, then ReadSettings checks and converts them into
 * TSettings. A refusal can come from either stage, with its message in file.Error() or in the
 * error string. The README test also needs the source tree on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CodePage.h"
#include "CommandLine.h"
#include "Miscell.h"
#include "Platform.h"
#include "PortName.h"
#include "Settings.h"
#include "TextParse.h"

namespace {

// Takes int so that values above 0x7F can be listed without a narrowing error, and appends byte by
// byte so that a 0 in the list counts as data.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(CalcBCC, XorOfAllBytesAsTwoUpperCaseDigits) {
  EXPECT_EQ(CalcBCC(""), "00");
  // 0x61 ^ 0x62 is 0x03, and 0x03 ^ 0x63 is 0x60. The empty text above gives the XOR's starting
  // value, 0.
  EXPECT_EQ(CalcBCC("abc"), "60");
  EXPECT_EQ(CalcBCC(Bytes({0x0F, 0xF0})), "FF");
  EXPECT_EQ(CalcBCC(Bytes({0x1A})), "1A");
  // A NUL byte takes part: the XOR runs over the full length.
  EXPECT_EQ(CalcBCC(std::string("a\0b", 3)), CalcBCC("ab"));
  // A byte above 0x7F must give two digits as well; sign extension of a char would show up here as
  // FFFFFF80 or the like.
  EXPECT_EQ(CalcBCC(std::string("\0\x80", 2)), "80");
}

TEST(AsciiToCommand, ConvertsAsTheFrameNeeds) {
  // The code page Cyrillic is sent in (the link's Cp866): CP866 or Windows-1251.
  enum class Page { Oem, Ansi };
  struct Row {
    const char* text;
    Page page;
    std::string bytes;
  };
  using enum Page;
  // The four signs replaced by control codes give the same bytes whichever page is chosen, while
  // letters differ: П is 0x8F in CP866 and 0xCF in Windows-1251. A character the page lacks
  // becomes one '?', however many UTF-8 bytes it took.
  const Row rows[] = {
      // broken bar stands for STX, sent as 0xDD
      {.text = "12\u00A63", .page = Oem, .bytes = Bytes({0x31, 0x32, 0xDD, 0x33})},
      {.text = "12\u00A63", .page = Ansi, .bytes = Bytes({0x31, 0x32, 0xDD, 0x33})},
      // currency sign: a real 0x02 byte
      {.text = "a\u00A4b", .page = Oem, .bytes = Bytes({'a', 0x02, 'b'})},
      // section and not signs: ETX and FS
      {.text = "\u00A7\u00AC", .page = Oem, .bytes = Bytes({0x03, 0x1C})},
      {.text = "0123456789ABCDEF", .page = Oem, .bytes = "0123456789ABCDEF"},
      {.text = "0123456789ABCDEF", .page = Ansi, .bytes = "0123456789ABCDEF"},
      {.text = "", .page = Oem, .bytes = ""},
      {.text = "Привет", .page = Oem, .bytes = Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})},
      {.text = "Привет", .page = Ansi, .bytes = Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
      {.text = "Ёё№", .page = Oem, .bytes = Bytes({0xF0, 0xF1, 0xFC})},
      // a raw 0x01 becomes 0xDD too
      {.text = "\x01x", .page = Oem, .bytes = Bytes({0xDD, 'x'})},
      // 1251 has it, CP866 does not
      {.text = "€", .page = Oem, .bytes = "?"},
      // not in 1251 at all
      {.text = "日", .page = Oem, .bytes = "?"},
  };
  for (const Row& r : rows) {
    // The second argument is true for CP866 and false for Windows-1251.
    EXPECT_EQ(ASCIIToCommand(r.text, r.page == Oem), r.bytes) << r.text << " oem=" << (r.page == Oem);
  }
}

TEST(AsciiToCommand, BytesFromTheFirstNulOnPassUnchanged) {
  // The 9 bytes are two 2-byte characters, the NUL, and the same two characters again, so each
  // half can be compared with the other.
  const std::string text("П\u00A6\0П\u00A6", 9);
  // Before the NUL, П goes to CP866 (0x8F) and the broken bar to 0xDD. After it, both come out as
  // their plain Windows-1251 bytes, 0xCF and 0xA6: neither the CP866 step nor the replacement of
  // signs reaches past a NUL.
  EXPECT_EQ(ASCIIToCommand(text, true), std::string("\x8F\xDD\0\xCF\xA6", 5));
}

TEST(CodePage, AnsiRoundTripOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 values must come back, so no two bytes may share the same UTF-8 text, and a byte
  // without a character needs a form of its own.
  EXPECT_EQ(codepage::Utf8ToAnsi(codepage::AnsiToUtf8(all)), all);
  EXPECT_EQ(codepage::OemToUtf8(Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})), "Привет");
  EXPECT_EQ(codepage::Utf8ToAnsi("a\xFFz"), "a?z");  // malformed UTF-8 is not silently dropped
}

TEST(EKLZNameReplace, ReplacesEveryOccurrenceWithoutRescanning) {
  EXPECT_EQ(EKLZNameReplace("Ошибка ЭКЛЗ и ЭКЛЗ", "ЭКЛЗ"), "Ошибка ЭКЛЗ и ЭКЛЗ");
  EXPECT_EQ(EKLZNameReplace("Ошибка ЭКЛЗ и ЭКЛЗ", "ФН"), "Ошибка ФН и ФН");
  // The replacement contains the searched word twice. A search that started again inside the
  // inserted text would find it there and never finish.
  EXPECT_EQ(EKLZNameReplace("ЭКЛЗ", "ЭКЛЗЭКЛЗ"), "ЭКЛЗЭКЛЗ");
  EXPECT_EQ(EKLZNameReplace("экЛЗ", "ЭКЛЗЭКЛЗ"), "экЛЗ");  // exact case only
}

TEST(ParseInteger, ReadsNumbersAsTheCommandLineDoes) {
  enum class Outcome { Read, Refused };
  struct Row {
    const char* text;
    Outcome outcome;
    int32_t value = 0;
  };
  using enum Outcome;
  // Hexadecimal may be marked by $, 0x or x: 2580h is 9600. Hex fills the 32 bits as a pattern, so
  // $ffffffff is -1, while decimal must fit the signed range, so 2147483648 is refused. Blanks are
  // taken before the number but not after it.
  const Row rows[] = {
      {.text = "9600", .outcome = Read, .value = 9600},
      {.text = " 9600", .outcome = Read, .value = 9600},
      {.text = "$2580", .outcome = Read, .value = 9600},
      {.text = "0x2580", .outcome = Read, .value = 9600},
      {.text = "x2580", .outcome = Read, .value = 9600},
      {.text = "-5", .outcome = Read, .value = -5},
      {.text = "+7", .outcome = Read, .value = 7},
      {.text = "$ffffffff", .outcome = Read, .value = -1},
      {.text = "2147483647", .outcome = Read, .value = 2147483647},
      {.text = "-2147483648", .outcome = Read, .value = INT32_MIN},
      {.text = "2147483648", .outcome = Refused},
      {.text = "abc", .outcome = Refused},
      {.text = "", .outcome = Refused},
      {.text = "9600 ", .outcome = Refused},
      {.text = "96 00", .outcome = Refused},
      {.text = "$", .outcome = Refused},
      {.text = "12a", .outcome = Refused},
      {.text = "$1FFFFFFFF", .outcome = Refused},
  };
  for (const Row& r : rows) {
    int32_t v = 0;
    EXPECT_EQ(ParseInteger(r.text, v), r.outcome == Read) << r.text;
    // The value is compared only after a successful read; what a refused text leaves in the
    // variable is not part of the rule.
    if (r.outcome == Read) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

TEST(TrimText, RemovesBlanksAndControlCharacters) {
  EXPECT_EQ(TrimText("  a b \t\r\n"), "a b");
  // Control characters go from both ends even when mixed with blanks; the test above shows that a
  // blank between words stays.
  EXPECT_EQ(TrimText("\x01 x\x1F"), "x");
  EXPECT_EQ(TrimText("   "), "");
}

// One escaper for every message: control bytes always go as \xHH; what
// else is kept depends on where the bytes came from.
TEST(ShownText, EscapesWhatEachKindOfTextHides) {
  struct Row {
    std::string in;
    TShownBytes keep;
    std::string out;
  };
  const std::string cyrillic = "\xD0\x9A\xD0\x9A";  // "КК" in UTF-8
  // The same bytes appear under several modes to show where these part. Cyrillic is kept by Utf8
  // and AllButControl but escaped by PrintableAscii; a stray 0x98 or a cut-off 0xD0 is escaped by
  // Utf8, because it forms no character, yet kept by AllButControl.
  const Row rows[] = {
      {"a\tb\x7F", TShownBytes::Utf8, "a\\x09b\\x7F"},
      {"a\tb\x7F", TShownBytes::AllButControl, "a\\x09b\\x7F"},
      {"a\tb\x7F", TShownBytes::PrintableAscii, "a\\x09b\\x7F"},
      {cyrillic, TShownBytes::Utf8, cyrillic},
      {cyrillic, TShownBytes::AllButControl, cyrillic},
      {cyrillic, TShownBytes::PrintableAscii, "\\xD0\\x9A\\xD0\\x9A"},
      // A byte that starts no UTF-8 sequence, and a sequence cut short.
      {"x\x98y\xD0", TShownBytes::Utf8, "x\\x98y\\xD0"},
      {"x\x98y\xD0", TShownBytes::AllButControl, "x\x98y\xD0"},
      {std::string("\0 ~", 3), TShownBytes::PrintableAscii, "\\x00 ~"},
      {"", TShownBytes::Utf8, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShownText(row.in, row.keep), row.out) << static_cast<int>(row.keep) << " " << row.in;
  }
}

TEST(PortNames, WindowsPrefixesNamesLongerThanFour) {
  EXPECT_EQ(WindowsPortName("COM1"), "COM1");
  // COM12 has five characters, one over the limit, and gets the device prefix; COM1 has four and
  // stays as it is.
  EXPECT_EQ(WindowsPortName("COM12"), "\\\\.\\COM12");
  // A name in the device namespace already is left alone: the rule may meet
  // a name it has turned already.
  EXPECT_EQ(WindowsPortName("\\\\.\\COM3"), "\\\\.\\COM3");
  EXPECT_EQ(WindowsPortName(WindowsPortName("COM12")), "\\\\.\\COM12");
#ifndef _WIN32
  // Linux counts serial ports from 0 and Windows from 1, so the number drops by one: COM1 is ttyS0
  // and COM12 is ttyS11. Case does not matter, and a Windows device prefix is taken off first.
  EXPECT_EQ(PlatformPortName("COM1"), "/dev/ttyS0");
  EXPECT_EQ(PlatformPortName("com12"), "/dev/ttyS11");
  EXPECT_EQ(PlatformPortName("\\\\.\\COM10"), "/dev/ttyS9");
  // There is no port below COM1, so taking one away would give -1; the name passes unchanged.
  EXPECT_EQ(PlatformPortName("COM0"), "COM0");
  EXPECT_EQ(PlatformPortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
#else
  EXPECT_EQ(PlatformPortName("COM12"), "\\\\.\\COM12");
#endif
}

// One reading of the command line gives the settings file, the settings
// argument as given (the first "-f..." only), whether it names nothing, and
// the arguments left for the five.
TEST(SettingsFileName, ArgumentThenEnvironmentThenDefault) {
#ifdef _WIN32
  const std::string exe = "C:\\tools\\memxfr.exe";
  // The default settings file sits beside the program, so the expected folder keeps its final
  // separator and the file name is simply appended.
  const std::string dir = "C:\\tools\\";
#else
  const std::string exe = "/opt/tools/memxfr";
  const std::string dir = "/opt/tools/";
#endif
  using enum TSettingsSource;
  // Names this long would be cut by a fixed buffer of common size; the rows that use them expect
  // every character back.
  const std::string longName(150, 'n');
  const std::string longPath = "deep/" + std::string(300, 'p') + ".ini";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string environment;
    std::string name;
    TSettingsSource source;
    std::string argument = {};  // the settings argument as given
    std::vector<std::string> positional = {};
    bool missing = false;  // the settings argument names nothing
  };
  // A blank -f still counts as the settings argument: it is reported as missing, the environment
  // or the default supplies the name, and a second -f is left among the positional arguments. The
  // match is exact in case, so -F is positional, and blanks within a real name are kept.
  const Row rows[] = {
      {.what = "nothing named", .args = {}, .environment = "", .name = dir + "memxfr.ini", .source = Default},
      {.what = "-f, from the current folder", .args = {"COM1", "-fsite.ini"}, .environment = "",
       .name = "site.ini", .source = Argument, .argument = "-fsite.ini", .positional = {"COM1"}},
      {.what = "-f beats the environment", .args = {"-fsub/a.ini"}, .environment = "env.ini",
       .name = "sub/a.ini", .source = Argument, .argument = "-fsub/a.ini"},
      {.what = "environment, as given", .args = {"COM1"}, .environment = "env.ini", .name = "env.ini",
       .source = Environment, .positional = {"COM1"}},
      {.what = "blank -f names nothing, later ones unread", .args = {"-f  ", "-fother.ini"}, .environment = "",
       .name = dir + "memxfr.ini", .source = Default, .argument = "-f  ", .positional = {"-fother.ini"}, .missing = true},
      {.what = "blank -f leaves the environment", .args = {"-f "}, .environment = "env.ini", .name = "env.ini",
       .source = Environment, .argument = "-f ", .missing = true},
      {.what = "untrimmed, exact case", .args = {"-F", "-fa b "}, .environment = "", .name = "a b ",
       .source = Argument, .argument = "-fa b ", .positional = {"-F"}},
      {.what = "backslash is a folder", .args = {"-fsub\\x.ini"}, .environment = "", .name = "sub\\x.ini",
       .source = Argument, .argument = "-fsub\\x.ini"},
      {.what = "long name not cut", .args = {"-f" + longName}, .environment = "", .name = longName,
       .source = Argument, .argument = "-f" + longName},
      {.what = "long path not cut", .args = {"-f" + longPath}, .environment = "x.ini", .name = longPath,
       .source = Argument, .argument = "-f" + longPath},
  };
  for (const Row& r : rows) {
    // The environment's value and the program's path are handed in, so the rows neither read nor
    // change the real environment.
    const TCommandLine line = ParseCommandLine(r.args, r.environment, exe);
    EXPECT_EQ(line.Settings.Name, r.name) << r.what;
    EXPECT_EQ(line.Settings.Source, r.source) << r.what;
    EXPECT_EQ(line.Positional, r.positional) << r.what;
    EXPECT_EQ(line.SettingsArgument, r.argument) << r.what;
    EXPECT_EQ(line.SettingsNameMissing, r.missing) << r.what;
  }
}

TEST(Settings, NamedFileMustExistTheDefaultMayBeAbsent) {
  enum class Outcome { Loaded, Refused };
  const struct {
    TSettingsSource source;
    Outcome outcome;
    const char* says;
  } rows[] = {
      {.source = TSettingsSource::Default, .outcome = Outcome::Loaded, .says = ""},
      {.source = TSettingsSource::Argument, .outcome = Outcome::Refused,
       .says = "does not exist (named by the -f argument)"},
      {.source = TSettingsSource::Environment, .outcome = Outcome::Refused,
       .says = "does not exist (named by MEMXFR_SETTINGS)"},
  };
  // A relative name: the message gives the folder it was looked for in.
  const std::u8string cwd = std::filesystem::current_path().u8string();
  const std::string folder = "; a relative name is looked for in the current folder, " +
                             std::string(cwd.begin(), cwd.end()) + ")";
  for (const auto& r : rows) {
    const std::string name = "no-such-dir/no-such-file.ini";
    TSettingsFile file(name, r.source);
    EXPECT_EQ(file.Load(), r.outcome == Outcome::Loaded) << r.says;
    std::string says = r.says;
    // The row's text ends in ")", which is replaced by the folder note with its own ")". So
    // "(named by MEMXFR_SETTINGS)" becomes "(named by MEMXFR_SETTINGS; a relative name is looked
    // for in the current folder, ...)".
    if (!says.empty()) says.replace(says.size() - 1, 1, folder);
    EXPECT_EQ(file.Error(), *r.says ? name + ": " + says : "");
  }
}

TEST(Settings, ParsesKeysAndRejectsBadValues) {
  enum class Outcome { Accepted, Refused };
  struct Row {
    const char* text;
    Outcome outcome;
  };
  using enum Outcome;
  // The second row is used again by its index below, so it has to stay at index 1. The others are
  // refused at either stage: "just words" has no key and value at all, while 3601 is well formed
  // but out of range.
  const Row rows[] = {
      {.text = "", .outcome = Accepted},
      {.text = "; comment\n[memxfr]\nPassword = AB12\nReadTimeout=250\r\nAnswerTimeout=3\nLog=yes\nChunkAttempts=4\n"
               "Verify=1\nLineCheck=Always\nDigest=no\nReconnectTimeout=0\nLogFile = /tmp/x.log\n",
       .outcome = Accepted},
      {.text = "LineCheck = sometimes", .outcome = Refused},
      {.text = "ReconnectTimeout = 3601", .outcome = Refused},
      {.text = "Password = TOOLONG", .outcome = Refused},
      {.text = "Password = 日", .outcome = Refused},
      {.text = "ReadTimeout = -5", .outcome = Refused},
      {.text = "ReadTimeout = 0", .outcome = Refused},
      {.text = "ReadTimeout = 99999999", .outcome = Refused},
      {.text = "AnswerTimeout = 70000", .outcome = Refused},
      {.text = "ChunkAttempts = 0", .outcome = Refused},
      {.text = "ChunkAttempts = lots", .outcome = Refused},
      {.text = "Log = maybe", .outcome = Refused},
      {.text = "Colour = blue", .outcome = Refused},
      {.text = "just words", .outcome = Refused},
  };
  for (const Row& r : rows) {
    TSettingsFile file("unused");
    TSettings s;
    std::string error;
    // ReadSettings runs only when the parse succeeded, so after a refusal just one of the two
    // messages printed below is filled.
    const bool ok = file.Parse(r.text) && ReadSettings(file, s, error);
    EXPECT_EQ(ok, r.outcome == Accepted) << r.text << " / " << file.Error() << error;
  }
  TSettingsFile file("unused");
  ASSERT_TRUE(file.Parse(rows[1].text));
  TSettings s;
  std::string error;
  // Acceptance alone would not show that the values arrived, so the full row is read once more and
  // each setting compared. It uses yes, 1 and no for the switches, and 0 as an allowed reconnect
  // timeout.
  ASSERT_TRUE(ReadSettings(file, s, error));
  EXPECT_EQ(s.Password, "AB12");
  EXPECT_EQ(s.ReadTimeout, 250);
  EXPECT_EQ(s.AnswerTimeout, 3);
  EXPECT_TRUE(s.Log);
  EXPECT_EQ(s.ChunkAttempts, 4);
  EXPECT_TRUE(s.Verify);
  EXPECT_EQ(s.LineCheck, TLineCheck::Always);
  EXPECT_FALSE(s.Digest);
  EXPECT_EQ(s.ReconnectTimeout, 0);
  EXPECT_EQ(s.LogFile, "/tmp/x.log");
}

TEST(Settings, CommentsQuotingAndKeysGivenTwice) {
  // value: what the parser keeps for key; error: what it says when it refuses.
  struct Row {
    const char* text;
    const char* key = "password";
    // A null value differs from "": the row with a quoted empty password expects the key to be
    // present and empty.
    const char* value = nullptr;  // none: the key is not set
    const char* error = nullptr;
  };
  // The blank before the sign decides: "KVTA # comment" loses its end, "A#1" does not, and "=;x"
  // keeps the semicolon because no blank stands before it. After a closing quote that blank is not
  // needed, so "AB";x gives AB. The line numbers in the errors count comment and section lines
  // too.
  const Row rows[] = {
      // A ';' or '#' after a blank starts a comment; elsewhere it is data.
      {.text = "Password = KVTA        ; the device's password", .value = "KVTA"},
      {.text = "Password = KVTA # comment", .value = "KVTA"},
      {.text = "Password = KVTA\t;after a tab", .value = "KVTA"},
      {.text = "ReadTimeout = 250 ; ms", .key = "readtimeout", .value = "250"},
      {.text = "Password = AB;C", .value = "AB;C"},
      {.text = "Password = A#1", .value = "A#1"},
      {.text = "Password =;x", .value = ";x"},
      {.text = "Password = A\"B", .value = "A\"B"},
      {.text = "; Password = XXXX\n# Password = YYYY\n  ; indented\nLog = no"},  // no password set
      {.text = "[memxfr]   ; the section\nLog = yes", .key = "log", .value = "yes"},
      // Quoted: taken as written, "" for a quote.
      {.text = "Password = \"A ;B\"", .value = "A ;B"},
      {.text = "Password = \" #1\"   ; leading blank kept", .value = " #1"},
      {.text = "Password = \"A\"\"B\"", .value = "A\"B"},
      {.text = "Password = \"\"", .value = ""},
      {.text = "Password=\"AB\";x", .value = "AB"},
      {.text = "Password = \"AB\" CD", .error = "unused:1: text after the closing quote"},
      {.text = "Password = \"AB", .error = "unused:1: no closing quote"},
      // A key once only, whatever its case or section.
      {.text = "Password = AB\nPassword = CD", .error = "unused:2: \"Password\" is given twice (first on line 1)"},
      {.text = "Log = no\n[memxfr]\nPassword = AB\n[other]\n LOG = yes",
       .error = "unused:5: \"LOG\" is given twice (first on line 1)"},
      {.text = "Password = AB\n; Password = CD", .value = "AB"},
  };
  for (const Row& r : rows) {
    TSettingsFile file("unused");
    const bool ok = file.Parse(r.text);
    if (r.error) {
      // The whole messages are held by the program's message table; here
      // the place and the fault.
      EXPECT_FALSE(ok) << r.text;
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the expected text.
      EXPECT_EQ(file.Error().rfind(r.error, 0), 0u) << r.text << "\n" << file.Error();
      continue;
    }
    ASSERT_TRUE(ok) << r.text << " / " << file.Error();
    if (!r.value) {
      EXPECT_EQ(file.Values().count(r.key), 0u) << "a comment was taken as a setting: " << r.text;
      continue;
    }
    // The count is asserted first because at() throws on an absent key, which would end the whole
    // test rather than name the row.
    ASSERT_EQ(file.Values().count(r.key), 1u) << r.text;
    EXPECT_EQ(file.Values().at(r.key), r.value) << r.text;
  }
}

// The ```ini blocks of a Markdown text, in order.
std::vector<std::string> IniBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::size_t pos = 0;
  while ((pos = markdown.find("```ini\n", pos)) != std::string::npos) {
    // Skips the 7 characters of the opening fence. For a block holding only A=1, the contents
    // start at 7, the newline before the closing fence is at 10, and 4 characters are taken: the
    // line with its newline.
    pos += 7;
    const std::size_t end = markdown.find("\n```", pos);
    // A block whose fence is never closed is dropped and ends the search, so it shows up as a
    // wrong number of blocks.
    if (end == std::string::npos) break;
    blocks.push_back(markdown.substr(pos, end - pos + 1));
    // Moves past the newline and the three backquotes of the closing fence, so that the next
    // search cannot start inside it.
    pos = end + 4;
  }
  return blocks;
}

// The README's examples, copied as they stand, give the values it documents.
TEST(Settings, ReadmeExamplesGiveTheDocumentedValues) {
  const std::string path = std::string(MEMXFR_SOURCE_DIR) + "/README.md";
  // Binary mode keeps the bytes as stored; IniBlocks looks for a fence followed directly by a line
  // feed.
  std::FILE* f = OpenFileUtf8(path, "rb");
  ASSERT_NE(f, nullptr) << path;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  const std::vector<std::string> blocks = IniBlocks(text);
  // Asserted, not merely expected, because both blocks are indexed below. Another ini block added
  // to the README fails here.
  ASSERT_EQ(blocks.size(), 2u) << "the settings example and the quoting example";

  // The full example: every setting, written out at its default. Start from
  // other values so that each one must come from the block.
  TSettingsFile full("README.md");
  ASSERT_TRUE(full.Parse(blocks[0])) << full.Error() << "\n" << blocks[0];
  // One key for each of the 14 fields filled in below. A new setting needs its line in the README,
  // its starting value here and this count raised.
  EXPECT_EQ(full.Values().size(), 14u);
  TSettings s{.Password = "none", .ReadTimeout = 1, .AnswerTimeout = 1, .Log = true, .ChunkAttempts = 1,
              .Verify = true, .LineCheck = TLineCheck::Off, .Digest = false, .ReconnectTimeout = 1,
              .LogFile = "x", .Report = "x", .Undo = false, .UndoFolder = "x", .ForceOtherModel = true};
  std::string error;
  ASSERT_TRUE(ReadSettings(full, s, error)) << error;
  EXPECT_EQ(s.Password, "KVTA");
  EXPECT_EQ(s.ReadTimeout, 500);
  EXPECT_EQ(s.AnswerTimeout, 15);
  EXPECT_EQ(s.ChunkAttempts, 10);
  EXPECT_FALSE(s.Verify);
  EXPECT_FALSE(s.Log);
  EXPECT_EQ(s.LineCheck, TLineCheck::Auto);
  EXPECT_TRUE(s.Digest);
  EXPECT_EQ(s.ReconnectTimeout, 5);
  EXPECT_EQ(s.LogFile, "");
  EXPECT_EQ(s.Report, "");
  EXPECT_TRUE(s.Undo);
  EXPECT_EQ(s.UndoFolder, "");
  EXPECT_FALSE(s.ForceOtherModel);

  // The quoting example: a password holding a blank and a ';'.
  TSettingsFile quoted("README.md");
  ASSERT_TRUE(quoted.Parse(blocks[1])) << quoted.Error() << "\n" << blocks[1];
  TSettings q;
  ASSERT_TRUE(ReadSettings(quoted, q, error)) << error;
  // The blank and the semicolon survive only because the README's example quotes the value;
  // unquoted, the semicolon after a blank would start a comment.
  EXPECT_EQ(q.Password, "A ;1");
}

TEST(Settings, AbsentFileMeansDefaults) {
  // With no source given, the name counts as the default one, so its absence is no error: Load
  // succeeds and Exists tells the difference.
  TSettingsFile file("no-such-dir/no-such-file.ini");
  EXPECT_TRUE(file.Load());
  EXPECT_FALSE(file.Exists());
  TSettings s;
  std::string error;
  // The file holds no values at this point, so everything checked below is a built-in default.
  EXPECT_TRUE(ReadSettings(file, s, error));
  EXPECT_EQ(s.Password, "KVTA");
  EXPECT_GT(s.ReadTimeout, 0);
  EXPECT_EQ(s.AnswerTimeout, 15);
  EXPECT_EQ(s.ChunkAttempts, 10);
  EXPECT_FALSE(s.Log);
  EXPECT_FALSE(s.Verify);
}

}  // namespace
