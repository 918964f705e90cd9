// The command line of the built program: what it prints and how it exits.
#include <gtest/gtest.h>

#include "BuildStamp.h"
#include "Process.h"

namespace {

const std::string kUsage =
    "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
    "      where Port = COM1,COM2 ...\n"
    "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
    "            Mode = R to read and W to write\n";

struct CmdRow {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

class CommandLine : public ::testing::TestWithParam<CmdRow> {};

// An empty settings file: the defaults, whatever lies next to the program.
std::string EmptySettings(const TempDir& dir) {
  const std::string ini = dir.File("empty.ini");
  EXPECT_TRUE(WriteFile(ini, ""));
  return ini;
}

TEST_P(CommandLine, PrintsAndExitsAsExpected) {
  TempDir dir;
  std::vector<std::string> argv{MEMXFR_BINARY};
  for (const auto& a : GetParam().args) argv.push_back(a);
  const ProcessResult r = RunProcess(argv, {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.exitCode, 1);
  // The version goes with the usage text, on standard error only.
  const std::string version = "memxfr " MEMXFR_VERSION_TEXT "\n";
  if (GetParam().out == kUsage) {
    EXPECT_EQ(r.err, version);
  } else {
    EXPECT_EQ(r.err.find("memxfr " MEMXFR_VERSION), std::string::npos) << r.err;
  }
}

// A port that surely cannot be opened: the arguments before it were accepted
// when the run gets as far as "Error port".
const std::string kNoPort = "/nonexistent/ttyX";
const std::string kPortError = "Error port <" + kNoPort + ">opening.\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        CmdRow{"no_arguments", {}, kUsage},
        CmdRow{"four_arguments", {kNoPort, "9600", "R", "n.bin"}, kUsage},
        CmdRow{"six_arguments", {kNoPort, "9600", "R", "n.bin", "f.bin", "x"}, kUsage},
        CmdRow{"baud_not_a_number", {kNoPort, "abc", "R", "n.bin", "f.bin"}, kUsage},
        CmdRow{"baud_4800_prints_nothing", {kNoPort, "4800", "R", "n.bin", "f.bin"}, ""},
        CmdRow{"baud_leading_blank", {kNoPort, " 9600", "R", "n.bin", "f.bin"}, kPortError},
        CmdRow{"baud_hex", {kNoPort, "$2580", "R", "n.bin", "f.bin"}, kPortError},
        CmdRow{"baud_trailing_blank", {kNoPort, "9600 ", "R", "n.bin", "f.bin"}, kUsage},
        CmdRow{"each_baud_115200", {kNoPort, "115200", "w", "n.bin", "f.bin"}, kPortError},
        CmdRow{"mode_lower_r", {kNoPort, "19200", "r", "n.bin", "f.bin"}, kPortError},
        CmdRow{"mode_lower_w", {kNoPort, "38400", "w", "n.bin", "f.bin"}, kPortError},
        CmdRow{"mode_word_read", {kNoPort, "57600", "Read", "n.bin", "f.bin"}, kUsage},
        CmdRow{"mode_with_blank", {kNoPort, "9600", "R ", "n.bin", "f.bin"}, kUsage},
        CmdRow{"mode_checked_before_files", {kNoPort, "9600", "X", "", ""}, kUsage},
        CmdRow{"blank_nvr_file", {kNoPort, "9600", "R", "   ", "f.bin"}, kUsage},
        CmdRow{"blank_fram_file", {kNoPort, "9600", "R", "n.bin", " \t"}, kUsage},
        CmdRow{"baud_checked_before_mode", {kNoPort, "4800", "X", "n.bin", "f.bin"}, ""},
        CmdRow{"port_as_typed", {"./no such port ", "9600", "R", "n.bin", "f.bin"},
               "Error port <./no such port >opening.\n"},
        CmdRow{"regular_file_is_no_port", {"/etc/hostname", "9600", "R", "n.bin", "f.bin"},
               "Error port </etc/hostname>opening.\n"},
        CmdRow{"directory_is_no_port", {"/tmp", "9600", "R", "n.bin", "f.bin"}, "Error port </tmp>opening.\n"},
        CmdRow{"tcp_refused", {"tcp://127.0.0.1:1", "9600", "R", "n.bin", "f.bin"},
               "Error port <tcp://127.0.0.1:1>opening.\n"},
        CmdRow{"tcp_not_an_address", {"tcp://localhost:80", "9600", "R", "n.bin", "f.bin"},
               "Error port <tcp://localhost:80>opening.\n"},
        CmdRow{"udp_without_port", {"udp://127.0.0.1", "9600", "R", "n.bin", "f.bin"},
               "Error port <udp://127.0.0.1>opening.\n"}),
    [](const ::testing::TestParamInfo<CmdRow>& info) { return std::string(info.param.name); });

TEST(CommandLineErrors, ReasonsGoToStandardError) {
  TempDir dir;
  const ProcessResult r = RunProcess({MEMXFR_BINARY, "/etc/hostname", "9600", "R", "n", "f"},
                                     {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
  EXPECT_EQ(r.out, "Error port </etc/hostname>opening.\n");
  EXPECT_NE(r.err.find("not a serial port"), std::string::npos) << r.err;
}

TEST(Settings, BadSettingsFileStopsTheRunWithAMessage) {
  TempDir dir;
  struct Row {
    std::string text;
    std::string says;
  };
  const Row rows[] = {
      {"Password = LONGER", "Password"},
      {"ReadTimeout = -1", "readtimeout"},
      {"ChunkAttempts = 100000", "chunkattempts"},
      {"this is not a setting", "line 1"},
  };
  for (const Row& row : rows) {
    const std::string ini = dir.File("s.ini");
    ASSERT_TRUE(WriteFile(ini, row.text));
    const ProcessResult r = RunProcess({MEMXFR_BINARY, "/nonexistent/tty", "9600", "R", dir.File("n"), dir.File("f")},
                                       {"MEMXFR_SETTINGS=" + ini});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
  // A folder in place of the file is unreadable, not absent.
  const ProcessResult r = RunProcess({MEMXFR_BINARY, "/nonexistent/tty", "9600", "R", "n", "f"},
                                     {"MEMXFR_SETTINGS=" + dir.Path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(Settings, DashFArgumentNamesTheFileAndIsNotOneOfTheFive) {
  TempDir dir;
  const std::string ini = dir.File("site.ini");
  ASSERT_TRUE(WriteFile(ini, "Password = TOOLONG\n"));
  const ProcessResult r =
      RunProcess({MEMXFR_BINARY, "-f" + ini, "/nonexistent/tty", "9600", "R", "n", "f"}, {"MEMXFR_SETTINGS="});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(ini), std::string::npos) << r.err;
}

// Standard output stays empty for scripts; standard error says what to use.
TEST(CommandLineErrors, UnsupportedBaudRateNamesTheAcceptedOnes) {
  TempDir dir;
  const struct {
    const char* given;
    const char* shown;
  } rows[] = {{.given = "12345", .shown = "12345"}, {.given = "4800", .shown = "4800"}, {.given = "$3039", .shown = "12345"}};
  for (const auto& row : rows) {
    const ProcessResult r = RunProcess({MEMXFR_BINARY, kNoPort, row.given, "R", "n.bin", "f.bin"},
                                       {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
    EXPECT_EQ(r.exitCode, 1) << row.given;
    EXPECT_EQ(r.out, "") << row.given;
    EXPECT_EQ(r.err, "Baud rate " + std::string(row.shown) +
                         " is not supported: use 9600, 19200, 38400, 57600 or 115200\n")
        << row.given;
  }
}

// Which settings file a run reads: -f first, then MEMXFR_SETTINGS, then the
// default; a named file must exist. "good.ini" is empty, "bad.ini" holds a
// password that is too long, "missing.ini" is not there.
TEST(Settings, NamedFileOrderAndExistence) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("good.ini"), ""));
  ASSERT_TRUE(WriteFile(dir.File("bad.ini"), "Password = TOOLONG\n"));
  const std::string longName = std::string(200, 'L') + ".ini";  // a name far past 100 characters
  ASSERT_TRUE(WriteFile(dir.File(longName), "Password = TOOLONG\n"));
  struct Row {
    const char* what;
    std::string dashF;        // the file -f names ("" for no -f)
    std::string environment;  // MEMXFR_SETTINGS ("" for unset)
    std::string out;
    std::string err;          // standard error begins with this ("": no settings error)
  };
  const auto settingsError = [&](const std::string& name, const std::string& why) {
    return "Error settings file <" + dir.File(name) + ">: " + why;
  };
  const Row rows[] = {
      {.what = "missing -f file", .dashF = "missing.ini", .environment = "good.ini", .out = "",
       .err = settingsError("missing.ini", "does not exist (named by the -f argument)\n")},
      {.what = "missing MEMXFR_SETTINGS file", .dashF = "", .environment = "missing.ini", .out = "",
       .err = settingsError("missing.ini", "does not exist (named by MEMXFR_SETTINGS)\n")},
      {.what = "-f beats the environment (bad environment unread)", .dashF = "good.ini", .environment = "bad.ini",
       .out = kPortError, .err = ""},
      {.what = "-f beats the environment (bad -f file read)", .dashF = "bad.ini", .environment = "good.ini",
       .out = "", .err = settingsError("bad.ini", "Password must")},
      {.what = "long -f name, not cut", .dashF = longName, .environment = "", .out = "",
       .err = settingsError(longName, "Password must")},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv{MEMXFR_BINARY};
    if (!row.dashF.empty()) argv.push_back("-f" + dir.File(row.dashF));
    for (const char* a : {kNoPort.c_str(), "9600", "R", "n.bin", "f.bin"}) argv.push_back(a);
    const ProcessResult r =
        RunProcess(argv, {"MEMXFR_SETTINGS=" + (row.environment.empty() ? "" : dir.File(row.environment))});
    EXPECT_EQ(r.exitCode, 1) << row.what;
    EXPECT_EQ(r.out, row.out) << row.what;
    if (row.err.empty()) {
      EXPECT_EQ(r.err.find("Error settings"), std::string::npos) << row.what << "\nstderr: " << r.err;
    } else {
      EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << row.what << "\nstderr: " << r.err;
    }
  }
}

}  // namespace
