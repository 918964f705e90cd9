// The users' READMEs that the packages carry (docs/user/) hold what a first
// hour needs, and agree with the manual page on the exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "Platform.h"
#include "SourceFile.h"
#include "Undo.h"

namespace {

// The statuses under EXIT STATUS: ".TP" then ".B N".
std::vector<std::string> ManualExitStatuses() {
  const std::string page = SourceFile("man/memxfr.1.in");
  // A missing heading leaves from at npos, and substr then throws std::out_of_range, so the test
  // fails instead of reading the wrong section.
  const std::size_t from = page.find(".SH EXIT STATUS");
  // Searching from + 1 steps past this section's own ".SH". If no section follows, to is npos and
  // substr clamps the huge count to the end of the page.
  const std::size_t to = page.find(".SH", from + 1);
  const std::string section = page.substr(from, to - from);
  std::vector<std::string> statuses;
  // Group 1 keeps only the digits: "\n.TP\n.B 143\n" yields "143". Tagged entries that are not
  // plain numbers are skipped.
  const std::regex status(R"(\n\.TP\n\.B ([0-9]+)\n)");
  for (std::sregex_iterator it(section.begin(), section.end(), status), end; it != end; ++it) {
    statuses.push_back((*it)[1]);
  }
  return statuses;
}

struct UserReadme {
  const char* file;
  // Phrases are matched verbatim, case included, so a line break inside one in the README fails
  // the test.
  std::vector<std::string> says;
  std::vector<std::string> noStatus;  // statuses this platform does not have
};

// GoogleTest finds this by argument-dependent lookup and prints the path for a parameter instead
// of its raw bytes.
void PrintTo(const UserReadme& r, std::ostream* os) { *os << r.file; }

class UserReadmes : public ::testing::TestWithParam<UserReadme> {};

TEST_P(UserReadmes, TellTheFirstHourAndEveryExitStatus) {
  const std::string text = SourceFile(GetParam().file);
  ASSERT_FALSE(text.empty()) << GetParam().file;
  for (const std::string& phrase : GetParam().says) EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
  const std::vector<std::string> statuses = ManualExitStatuses();
  // Without a minimum, a manual page whose markup no longer fits the pattern would give an empty
  // list and the loop below would check nothing.
  ASSERT_GE(statuses.size(), 2u);
  for (const std::string& s : statuses) {
    // The line break, two-space indent and trailing space pin a whole table entry, so "1" does not
    // match inside "143".
    const bool listed = text.find("\n  " + s + " ") != std::string::npos;
    const auto& none = GetParam().noStatus;
    // The check works both ways: on Windows "143" must be absent, while a status not in noStatus
    // must be listed.
    EXPECT_EQ(listed, std::find(none.begin(), none.end(), s) == none.end()) << "exit status " << s;
  }
  EXPECT_EQ(text.find("cmake"), std::string::npos) << "a user's README, not the developers'";
}

INSTANTIATE_TEST_SUITE_P(
    Packages, UserReadmes,
    ::testing::Values(
        UserReadme{.file = "docs/user/README-windows.txt",
                   .says = {"Device Manager", "Ports (COM & LPT)", "memxfr.ini", "memxfr COM5 115200 R nvr.bin fram.bin",
                            "memxfr COM5 115200 W nvr.bin fram.bin", "memxfr COM5 115200 V nvr.bin fram.bin",
                            "Log = yes", "LogFile", "%ERRORLEVEL%", "--help", "--version", "demo.cmd",
                            "memxfr /?", "UTF-8", "Windows-1251", "PATH"},
                   .noStatus = {"143"}},
        UserReadme{.file = "docs/user/README-linux.txt",
                   .says = {"/dev/serial/by-id/", "dialout", "MEMXFR_SETTINGS", "memxfr.ini.example",
                            "memxfr /dev/ttyUSB0 115200 R nvr.bin fram.bin", "115200 W nvr.bin", "115200 V nvr.bin",
                            "LogFile", "man memxfr", "--help"},
                   .noStatus = {"149"}}),
    [](const ::testing::TestParamInfo<UserReadme>& info) {
      // The index follows the order of Values above, so a third entry would also be called
      // "linux", and GoogleTest rejects duplicate names.
      return std::string(info.index == 0 ? "windows" : "linux");
    });

// The undo pair's name each document shows is the name the program gives
// (the register after the time), for the port or label the document uses.
TEST(UserDocs, TheUndoPairsNamesAreTheProgramsOwn) {
  using namespace std::chrono;
  const system_clock::time_point t = sys_days {2026y / 12 / 16} + 10h + 15min;
  struct Row {
    const char* file;
    const char* registerName;
  };
  const Row rows[] = {{"docs/user/README-linux.txt", "/dev/ttyUSB0"},
                      {"docs/user/README-windows.txt", "COM5"},
                      {"README.md", "/dev/ttyUSB0"},
                      {"docs/report.md", "till-07"}};
  for (const Row& row : rows) {
    // The failure message below shows only the expected name; the trace adds which document lacks
    // it.
    SCOPED_TRACE(row.file);
    const std::string fram = UndoPairNames({"fram.bin", "", row.registerName}, t).Fram;
    // Cutting at "fram.bin" drops whatever precedes it, so the documents may show a different time
    // than t.
    EXPECT_NE(SourceFile(row.file).find(fram.substr(fram.find("fram.bin"))), std::string::npos) << fram;
  }
}

}  // namespace
