// The settings file as editors save it: UTF-8 (with or without the mark),
// or the ANSI code page of older Notepad; a line in neither is refused by
// its number, never read as other characters.
#include <gtest/gtest.h>

#include "CodePage.h"
#include "Settings.h"
#include "SettingsTable.h"

namespace {

// "Отчёт", "КВТА" and "Пароль" as Windows-1251 bytes and as UTF-8.
const std::string kReport1251 = "\xCE\xF2\xF7\xB8\xF2";
const std::string kReportUtf8 = "Отчёт";
const std::string kPassword1251 = "\xCA\xC2\xD2\xC0";
const std::string kPasswordUtf8 = "КВТА";

struct EncodingRow {
  const char* name;
  std::string text;
  bool noOtherCodePage = false;  // as on a Windows whose ANSI code page is UTF-8
  // Read: these values; refused: the message, after "f.ini:".
  std::vector<std::pair<std::string, std::string>> values = {};
  std::string refusal = {};
};

void PrintTo(const EncodingRow& r, std::ostream* os) { *os << r.name; }

class SettingsEncoding : public ::testing::TestWithParam<EncodingRow> {};

TEST_P(SettingsEncoding, ReadsUtf8OrTheAnsiCodePageAndRefusesNeither) {
  const EncodingRow& row = GetParam();
  TSettingsFile file("f.ini");
  file.ReadOtherTextAs(row.noOtherCodePage ? codepage::TextCodePage{"UTF-8", nullptr} : codepage::Windows1251());
  // In pieces of 3 bytes, as a file comes: a character may be cut anywhere.
  file.Begin();
  bool ok = true;
  for (std::size_t i = 0; ok && i < row.text.size(); i += 3) {
    ok = file.Feed(row.text.data() + i, std::min<std::size_t>(3, row.text.size() - i));
  }
  ok = ok && file.Finish();
  if (!row.refusal.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(file.Error(), "f.ini:" + row.refusal);
    return;
  }
  ASSERT_TRUE(ok) << file.Error();
  for (const auto& [key, value] : row.values) {
    ASSERT_EQ(file.Values().count(key), 1u) << key;
    EXPECT_EQ(file.Values().at(key), value) << key;
  }
}

const char kFix[] = "; save the file as UTF-8 (Notepad: Save As, Encoding UTF-8)";

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsEncoding,
    ::testing::Values(
        EncodingRow{.name = "Utf8",
                    .text = "[memxfr]\r\nReport = C:\\" + kReportUtf8 + "\\runs.jsonl\r\nPassword = " + kPasswordUtf8 + "\r\n",
                    .values = {{"report", "C:\\" + kReportUtf8 + "\\runs.jsonl"}, {"password", kPasswordUtf8}}},
        EncodingRow{.name = "Utf8WithMark",
                    .text = "\xEF\xBB\xBFReport = " + kReportUtf8 + ".jsonl\n",
                    .values = {{"report", kReportUtf8 + ".jsonl"}}},
        EncodingRow{.name = "Ansi",
                    .text = "[memxfr]\r\nReport = C:\\" + kReport1251 + "\\runs.jsonl\r\nPassword = " + kPassword1251 + "\r\n",
                    .values = {{"report", "C:\\" + kReportUtf8 + "\\runs.jsonl"}, {"password", kPasswordUtf8}}},
        // Each line by itself: a line added in another editor keeps its characters.
        EncodingRow{.name = "OneLineEach",
                    .text = "Report = " + kReportUtf8 + "\nPassword = " + kPassword1251 + "\n",
                    .values = {{"report", kReportUtf8}, {"password", kPasswordUtf8}}},
        EncodingRow{.name = "ByteInNeither",
                    .text = "Log = no\nReport = \xCE\xF2\x98.jsonl\n",
                    .refusal = "2: neither UTF-8 nor Windows-1251 text (byte \\x98 at column 12 is in neither)" +
                               std::string(kFix)},
        EncodingRow{.name = "AnsiAfterTheUtf8Mark",
                    .text = "\xEF\xBB\xBFLog = no\nReport = " + kReport1251 + "\n",
                    .refusal = "2: not UTF-8 text (byte \\xCE at column 10), though the file begins with the UTF-8 mark" +
                               std::string(kFix)},
        EncodingRow{.name = "NoOtherCodePage",
                    .text = "Password = " + kPassword1251 + "\n",
                    .noOtherCodePage = true,
                    .refusal = "1: not UTF-8 text (byte \\xCA at column 12)" + std::string(kFix)}),
    [](const ::testing::TestParamInfo<EncodingRow>& info) { return std::string(info.param.name); });

// A password read from an ANSI file goes on the wire as the bytes the file holds.
TEST(SettingsEncodingWire, AnAnsiPasswordIsSentAsWritten) {
  TSettingsFile file("f.ini");
  file.ReadOtherTextAs(codepage::Windows1251());
  ASSERT_TRUE(file.Parse("Password = " + kPassword1251 + "\n")) << file.Error();
  std::string bytes;
  ASSERT_TRUE(PasswordBytes(file.Values().at("password"), bytes));
  EXPECT_EQ(bytes, kPassword1251);
}

// Unless told otherwise a file is read in the system's ANSI code page:
// Windows-1251 on POSIX systems, the one Windows is set to there.
TEST(SettingsEncodingWire, TheDefaultIsTheSystemsAnsiCodePage) {
  const codepage::TextCodePage system = codepage::SystemAnsiCodePage();
  if (system.Name != "Windows-1251") {
    GTEST_SKIP() << "the ANSI code page here is " << system.Name << ", not Windows-1251";
  }
  TSettingsFile file("f.ini");
  ASSERT_TRUE(file.Parse("Report = " + kReport1251 + "\n")) << file.Error();
  EXPECT_EQ(file.Values().at("report"), kReportUtf8);
}

// Windows-1252 as a Windows set to it reads a byte: Latin-1 for the
// letters a Windows-1251 password is made of.
bool Latin1ToUtf8(std::string_view bytes, std::string& text, std::size_t&) {
  text.clear();
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (u >> 6));
      text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return true;
}

// A Windows-1251 file on a Windows set to 1252: the message says which code
// page read the line and how to leave no doubt, and claims nothing about
// the file's own code page. A UTF-8 line with the same fault gets no such note.
TEST(SettingsEncodingWire, AValueReadInTheAnsiCodePageNamesItAndAdvisesUtf8) {
  struct Row {
    const char* name;
    std::string text;
    bool noted;
  };
  const Row rows[] = {
      {"1251 bytes read as 1252", "Log = no\nPassword = " + kPassword1251 + "\n", true},
      {"UTF-8, five letters", "Log = no\nPassword = " + kPasswordUtf8 + "Б\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TSettingsFile file("ansi.ini");
    file.ReadOtherTextAs({"Windows-1252", Latin1ToUtf8});
    ASSERT_TRUE(file.Parse(row.text)) << file.Error();
    TSettings settings;
    std::string error;
    EXPECT_FALSE(ReadSettings(file, settings, error));
    EXPECT_EQ(error.rfind("ansi.ini:2: bad value for \"Password\" (not shown)", 0), 0u) << error;
    const bool named = error.find("it was read in Windows-1252 (this system's ANSI code page)") != std::string::npos;
    EXPECT_EQ(named, row.noted) << error;
    EXPECT_EQ(error.find("save the file as UTF-8") != std::string::npos, row.noted) << error;
    EXPECT_EQ(error.find("Windows-1251 file"), std::string::npos) << error;
  }
}

}  // namespace
