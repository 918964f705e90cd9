// The help below the usage text, and the arguments that ask a question:
// --help (or -h) and --version end with success; everything else keeps the
// usage text on standard output, says what was wrong, and fails.
#include <gtest/gtest.h>

#include <functional>

#include "BuildVersion.h"
#include "Help.h"
#include "LinkFixture.h"
#include "Run.h"

namespace {

// Two table-driven suites check the help. The first calls the Linux and Windows line builders
// directly, so both texts are checked whichever platform runs the tests. The second sends argument
// lists through ParseCommandLine and RunMemxfr with a console that captures both outputs, then
// compares them with text put together from kUsage, PlatformHelpLines and BuildVersionText. The
// usage text is spelled out here, so a change to the program's own wording fails the second suite.
const std::string kUsage =
    "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
    "      where Port = COM1,COM2 ...\n"
    "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
    "            Mode = R to read and W to write\n";

// The last line gets a newline too, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

struct HelpRow {
  const char* name;
  // Takes the settings file's path and returns the help. WindowsHelpLines fits as it is, while the
  // Linux row needs a lambda to supply the second argument.
  std::function<std::vector<std::string>(const std::string&)> lines;
  std::vector<std::string> says;
  // The settings file's sources, in the order the program tries them (the
  // command line's -f, then MEMXFR_SETTINGS, then the file by the program).
  std::vector<std::string> settingsOrder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's namespace;
// failures then show the row's name instead of raw bytes.
void PrintTo(const HelpRow& row, std::ostream* os) { *os << row.name; }

class HelpLines : public ::testing::TestWithParam<HelpRow> {};

TEST_P(HelpLines, NameThePortsTheModesTheSettingsAndWhereToReadMore) {
  const std::string text = Joined(GetParam().lines("/etc/memxfr-test.ini"));
  for (const std::string& phrase : GetParam().says) EXPECT_NE(text.find(phrase), std::string::npos) << phrase << "\n" << text;
  // The one-letter path keeps a long file name from using up the width: 100 bytes pass, 101 fail.
  for (const std::string& line : GetParam().lines("x")) EXPECT_LE(line.size(), 100u) << line;
  // Each search starts where the previous match ended, so a source named too early is not found.
  // After a miss the position stays put, because npos plus a length would wrap round to a small
  // number.
  std::size_t after = 0;
  for (const std::string& source : GetParam().settingsOrder) {
    const std::size_t at = text.find(source, after);
    EXPECT_NE(at, std::string::npos) << source << " is not named after the source before it:\n" << text;
    if (at != std::string::npos) after = at + source.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, HelpLines,
    ::testing::Values(
        HelpRow{.name = "linux",
                .lines = [](const std::string& file) { return LinuxHelpLines(file, "man memxfr"); },
                .says = {"/dev/ttyUSB0", "/dev/serial/by-id/", "COM1", "/dev/ttyS0", "tcp://HOST:PORT",
                         "udp://HOST:PORT", "rfc2217://HOST:PORT", "IPv6", "V compares", "-fFILE", "MEMXFR_SETTINGS",
                         "this run's: /etc/memxfr-test.ini", "man memxfr"},
                .settingsOrder = {"-fFILE", "else the file MEMXFR_SETTINGS names", "else memxfr.ini next to the program"}},
        HelpRow{.name = "windows",
                .lines = WindowsHelpLines,
                .says = {"COM1", "Device Manager", "Ports (COM & LPT)", "tcp://HOST:PORT", "udp://HOST:PORT",
                         "rfc2217://HOST:PORT", "V compares", "memxfr.ini next to memxfr.exe", "-fFILE",
                         "this run's: /etc/memxfr-test.ini", "README.txt"},
                .settingsOrder = {"-fFILE", "else the file MEMXFR_SETTINGS names", "else memxfr.ini next to memxfr.exe"}}),
    [](const ::testing::TestParamInfo<HelpRow>& info) { return std::string(info.param.name); });

// A row with usage set and a nonzero code needs a problem text; in the other rows it is not
// compared.
struct QuestionRow {
  const char* name;
  std::vector<std::string> args;
  int code;
  bool usage;  // the usage text with the help, else the version line alone
  // The help asked for: all of it on standard output. Else the usage text
  // alone there, and the rest on standard error.
  std::string problem = "";  // what was wrong, the last line of a failure
};

void PrintTo(const QuestionRow& row, std::ostream* os) { *os << row.name; }

// LinkTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Questions : public LinkTest, public ::testing::WithParamInterface<QuestionRow> {};

TEST_P(Questions, AnswerOnTheHandedInConsole) {
  const QuestionRow& row = GetParam();
  std::string out;
  std::vector<std::string> reasons;
  // Both lambdas capture by reference, so out and reasons must outlive the run. Text is appended
  // unchanged, while each reason becomes an entry of its own.
  const TToolConsole console {.Out = [&out](std::string_view text) { out += text; },
                              .Reason = [&reasons](std::string_view line) { reasons.emplace_back(line); }};
  const TProgram program {.Path = "memxfr-test"};
  EXPECT_EQ(RunMemxfr(Reg->Link, ParseCommandLine(row.args, "", program.Path), console, {}, program), row.code);
  const std::string version = std::string("memxfr ") + BuildVersionText();
  if (row.usage) {
    // The expected help comes from the program's own builder, so this test checks where the text
    // goes and in what order; HelpLines checks the wording.
    std::vector<std::string> help = PlatformHelpLines("memxfr-test.ini", program.Path);
    help.push_back(version);
    if (row.code == 0) {
      EXPECT_EQ(out, kUsage + Joined(help));
      EXPECT_EQ(reasons, std::vector<std::string>{});
    } else {
      EXPECT_EQ(out, kUsage);
      // Added after the version line, since the vector comparison also checks order: help,
      // version, then problem.
      help.push_back(row.problem);
      EXPECT_EQ(reasons, help);
    }
  } else {
    EXPECT_EQ(out, version + "\n");
    EXPECT_EQ(reasons, std::vector<std::string>{});
  }
  EXPECT_TRUE(Line->Written.empty()) << "nothing is sent to a device";
}

// The last two rows show that a question must stand alone and match case: "--help 9600" counts as
// 2 arguments, and "--HELP" as 1 ordinary one, with "argument" in the singular.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Questions,
    ::testing::Values(QuestionRow{.name = "help", .args = {"--help"}, .code = 0, .usage = true},
                      QuestionRow{.name = "short_help", .args = {"-h"}, .code = 0, .usage = true},
                      QuestionRow{.name = "version", .args = {"--version"}, .code = 0, .usage = false},
                      QuestionRow{.name = "no_arguments", .args = {}, .code = 1, .usage = true,
                                  .problem = "0 arguments given, 5 expected"},
                      QuestionRow{.name = "help_among_others", .args = {"--help", "9600"}, .code = 1, .usage = true,
                                  .problem = "2 arguments given, 5 expected"},
                      QuestionRow{.name = "help_upper_case", .args = {"--HELP"}, .code = 1, .usage = true,
                                  .problem = "1 argument given, 5 expected"}),
    [](const ::testing::TestParamInfo<QuestionRow>& info) { return std::string(info.param.name); });

}  // namespace
