// The table of settings is the one truth: the built-in values, the ranges
// ReadSettings takes, the README's example block (which is the packages'
// example file) and the manual page's list are all held to it.
#include <gtest/gtest.h>

#include <cstdio>

#include "Platform.h"
#include "SourceFile.h"
#include "Settings.h"
#include "SettingsTable.h"

namespace {

bool ReadText(const std::string& text, TSettings& s, std::string& error) {
  TSettingsFile file("table");
  if (!file.Parse(text)) {
    error = file.Error();
    return false;
  }
  return ReadSettings(file, s, error);
}

TEST(SettingsTable, TheExampleFileGivesTheBuiltInValues) {
  // Start from other values, so that each one must come from the text.
  TSettings s{.Password = "none", .ReadTimeout = 1, .AnswerTimeout = 1, .Log = true, .ChunkAttempts = 1,
              .Verify = true, .LineCheck = TLineCheck::Off, .Digest = false, .ReconnectTimeout = 1, .LogFile = "x",
              .Report = "x", .Undo = false, .UndoFolder = "x", .ForceOtherModel = true};
  std::string error;
  ASSERT_TRUE(ReadText(ExampleSettingsText(), s, error)) << error << "\n" << ExampleSettingsText();
  EXPECT_TRUE(s == TSettings{}) << ExampleSettingsText();
}

// Each number is taken at both ends of its range and refused just outside.
TEST(SettingsTable, NumbersAreTakenExactlyWithinTheirRanges) {
  int numbers = 0;
  for (const TSettingInfo& info : SettingsTable()) {
    if (info.Kind != TSettingKind::Number) continue;
    ++numbers;
    for (const int32_t v : {info.Min - 1, info.Min, info.Max, info.Max + 1}) {
      TSettings s;
      std::string error;
      const bool inside = v >= info.Min && v <= info.Max;
      EXPECT_EQ(ReadText(std::string(info.Name) + " = " + std::to_string(v), s, error), inside)
          << info.Name << " = " << v << ": " << error;
    }
  }
  EXPECT_EQ(numbers, 4);
}

TEST(SettingsTable, TheReadmeExampleBlockIsTheTable) {
  const std::string readme = SourceFile("README.md");
  ASSERT_FALSE(readme.empty());
  // The first ```ini block is the example file the packages carry.
  const std::size_t start = readme.find("```ini\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = readme.find("\n```", start + 7);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(start + 7, end + 1 - (start + 7)), ExampleSettingsText())
      << "README.md's first ```ini block should read:\n" << ExampleSettingsText();
}

TEST(SettingsTable, TheManualPageListsTheTable) {
  const std::string page = SourceFile("man/memxfr.1.in");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find(ManualSettingsText()), std::string::npos)
      << "man/memxfr.1.in's list of settings should read:\n" << ManualSettingsText();
}

}  // namespace
