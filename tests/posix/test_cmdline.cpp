// The command line of the built program: what it prints and how it exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "BuildStamp.h"
#include "Process.h"
#include "Settings.h"
#include "SettingsTable.h"

namespace {

const std::string kUsage =
    "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
    "      where Port = COM1,COM2 ...\n"
    "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
    "            Mode = R to read and W to write\n";

// An empty settings file: the defaults, whatever lies next to the program.
std::string EmptySettings(const TempDir& dir) {
  const std::string ini = dir.File("empty.ini");
  EXPECT_TRUE(WriteFile(ini, ""));
  return ini;
}

// A port that surely cannot be opened: the arguments before it were accepted
// when the run gets as far as "Error port".
const std::string kNoPort = "/nonexistent/ttyX";
const std::string kPortError = "Error port <" + kNoPort + ">opening.\n";

// The program whose command line the table checks: the built one, or the
// one MEMXFR_CMDLINE_PROGRAM names, started through MEMXFR_CMDLINE_RUNNER
// when that is set too. scripts/windows-test.sh runs the table this way
// against memxfr.exe under Wine, so both builds answer to the same rows.
struct ProgramUnderTest {
  std::vector<std::string> command;  // the runner, if any, then the program
  bool windows = false;              // a .exe: its lines end with CR LF
  std::string noPort;                // what stands for kNoPort in the rows
};

ProgramUnderTest TheProgram() {
  const char* program = std::getenv("MEMXFR_CMDLINE_PROGRAM");
  if (program == nullptr || *program == '\0') return {.command = {MEMXFR_BINARY}, .windows = false, .noPort = kNoPort};
  ProgramUnderTest p;
  const char* runner = std::getenv("MEMXFR_CMDLINE_RUNNER");
  if (runner != nullptr && *runner != '\0') p.command.emplace_back(runner);
  p.command.emplace_back(program);
  const std::string name = program;
  p.windows = name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
  // COM9 leads nowhere in the test's Wine prefix (the machine's serial
  // devices are masked there); a POSIX path would be a file name on Windows.
  p.noPort = p.windows ? "COM9" : kNoPort;
  return p;
}

// The Windows program ends every line with CR LF: checks that each line
// does, and gives the text with LF line ends to compare with the rows.
::testing::AssertionResult LinesEndWithCrLf(const std::string& text, std::string& lf) {
  lf.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      return ::testing::AssertionFailure() << "a line ends with a bare LF at byte " << i << " of:\n" << text;
    lf += text[i];
  }
  return ::testing::AssertionSuccess();
}

// Where a row applies. A port that means something else on the other
// platform runs on one only: on POSIX "COMn" is the machine's
// /dev/ttyS(n-1), which a test never opens, and a POSIX file or folder is
// not there on Windows.
enum class Where { Both, PosixOnly, WindowsOnly };
// What standard output holds: the usage text, nothing, "Error port" with
// the first argument exactly as typed, or (modes W and V, whose images are
// read before the port is opened) "Error file" for the missing NVR image.
enum class Prints { Usage, Nothing, PortError, ImageError };

struct CmdRow {
  const char* name;
  Where where = Where::Both;
  std::vector<std::string> args;
  Prints prints;
  // What was wrong, the last line on standard error (checked when the
  // run stops before the port: usage text or nothing on standard output).
  std::string reason = "";
};

// Failures name the row, not its bytes.
void PrintTo(const CmdRow& row, std::ostream* os) { *os << row.name; }

class CommandLine : public ::testing::TestWithParam<CmdRow> {};

TEST_P(CommandLine, PrintsAndExitsAsExpected) {
  const CmdRow& row = GetParam();
  const ProgramUnderTest program = TheProgram();
  if (row.where == Where::PosixOnly && program.windows)
    GTEST_SKIP() << "POSIX only: the port is a file or folder of a POSIX system";
  if (row.where == Where::WindowsOnly && !program.windows)
    GTEST_SKIP() << "Windows only: on POSIX the port is the machine's serial device /dev/ttyS(n-1)";
  TempDir dir;
  std::vector<std::string> argv = program.command;
  // The image names go in the test's own folder: runs in parallel would
  // otherwise meet on one backup, and one of them be refused.
  for (const auto& a : row.args) {
    argv.push_back(a == kNoPort ? program.noPort : a == "n.bin" || a == "f.bin" ? dir.File(a) : a);
  }
  const ProcessResult r = RunProcess(argv, {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
  std::string out = r.out, err = r.err;
  if (program.windows) {
    EXPECT_TRUE(LinesEndWithCrLf(r.out, out)) << "standard output";
    EXPECT_TRUE(LinesEndWithCrLf(r.err, err)) << "standard error";
  }
  const std::string shown = row.args.empty() ? "" : argv[program.command.size()];
  switch (row.prints) {
    case Prints::Usage: EXPECT_EQ(out, kUsage); break;
    case Prints::Nothing: EXPECT_EQ(out, ""); break;
    case Prints::PortError: EXPECT_EQ(out, "Error port <" + shown + ">opening.\n"); break;
    case Prints::ImageError: EXPECT_EQ(out, "Error file <" + dir.File("n.bin") + "> reading ...\n"); break;
  }
  EXPECT_EQ(r.exitCode, 1);
  // The help and the version go with the usage text, on standard error
  // only, then what was wrong.
  const std::string version = "memxfr " MEMXFR_VERSION_TEXT "\n";
  const std::string reason = row.reason + "\n";
  if (row.prints == Prints::Usage) {
    const std::string end = version + reason;
    ASSERT_GE(err.size(), end.size()) << err;
    EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
    EXPECT_NE(err.find(program.windows ? "README.txt" : "Manual   man "), std::string::npos) << err;
  } else {
    EXPECT_EQ(err.find("memxfr " MEMXFR_VERSION), std::string::npos) << err;
  }
  if (row.prints == Prints::Nothing) {
    EXPECT_EQ(err, reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        CmdRow{.name = "no_arguments", .args = {}, .prints = Prints::Usage,
               .reason = "0 arguments given, 5 expected"},
        CmdRow{.name = "four_arguments", .args = {kNoPort, "9600", "R", "n.bin"}, .prints = Prints::Usage,
               .reason = "4 arguments given, 5 expected"},
        CmdRow{.name = "six_arguments", .args = {kNoPort, "9600", "R", "n.bin", "f.bin", "x"}, .prints = Prints::Usage,
               .reason = "6 arguments given, 5 expected"},
        CmdRow{.name = "one_argument", .args = {"n.bin"}, .prints = Prints::Usage,
               .reason = "1 argument given, 5 expected"},
        // "-f my.ini": the name becomes an argument of its own.
        CmdRow{.name = "dash_f_with_a_blank", .args = {"-f", "my.ini", kNoPort, "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::Usage,
               .reason = "6 arguments given, 5 expected (`-f` takes its file name without a blank: -fFILE)"},
        CmdRow{.name = "baud_not_a_number", .args = {kNoPort, "abc", "R", "n.bin", "f.bin"}, .prints = Prints::Usage,
               .reason = "baud rate abc is not a number: use 9600, 19200, 38400, 57600 or 115200"},
        CmdRow{.name = "baud_4800_prints_nothing", .args = {kNoPort, "4800", "R", "n.bin", "f.bin"},
               .prints = Prints::Nothing,
               .reason = "baud rate 4800 is not supported: use 9600, 19200, 38400, 57600 or 115200"},
        CmdRow{.name = "baud_leading_blank", .args = {kNoPort, " 9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError},
        CmdRow{.name = "baud_hex", .args = {kNoPort, "$2580", "R", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "baud_trailing_blank", .args = {kNoPort, "9600 ", "R", "n.bin", "f.bin"},
               .prints = Prints::Usage,
               .reason = "baud rate \"9600 \" is not a number: use 9600, 19200, 38400, 57600 or 115200"},
        CmdRow{.name = "each_baud_115200", .args = {kNoPort, "115200", "w", "n.bin", "f.bin"},
               .prints = Prints::ImageError},
        CmdRow{.name = "mode_lower_r", .args = {kNoPort, "19200", "r", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "mode_lower_w", .args = {kNoPort, "38400", "w", "n.bin", "f.bin"}, .prints = Prints::ImageError},
        CmdRow{.name = "mode_word_read", .args = {kNoPort, "57600", "Read", "n.bin", "f.bin"}, .prints = Prints::Usage,
               .reason = "mode Read is not R, W or V"},
        CmdRow{.name = "mode_with_blank", .args = {kNoPort, "9600", "R ", "n.bin", "f.bin"}, .prints = Prints::Usage,
               .reason = "mode \"R \" is not R, W or V"},
        CmdRow{.name = "mode_checked_before_files", .args = {kNoPort, "9600", "X", "", ""}, .prints = Prints::Usage,
               .reason = "mode X is not R, W or V"},
        CmdRow{.name = "blank_nvr_file", .args = {kNoPort, "9600", "R", "   ", "f.bin"}, .prints = Prints::Usage,
               .reason = "the NVR-File argument \"   \" is blank: give the NVR image's file name there"},
        CmdRow{.name = "blank_fram_file", .args = {kNoPort, "9600", "R", "n.bin", " \t"}, .prints = Prints::Usage,
               .reason = "the FRAM-File argument \" \\x09\" is blank: give the FRAM image's file name there"},
        CmdRow{.name = "baud_checked_before_mode", .args = {kNoPort, "4800", "X", "n.bin", "f.bin"},
               .prints = Prints::Nothing,
               .reason = "baud rate 4800 is not supported: use 9600, 19200, 38400, 57600 or 115200"},
        CmdRow{.name = "port_as_typed", .args = {"./no such port ", "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError},
        CmdRow{.name = "port_with_blank_as_typed", .args = {"no such port ", "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError},
        CmdRow{.name = "com11_shown_as_typed", .where = Where::WindowsOnly,
               .args = {"COM11", "9600", "R", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "prefixed_name_shown_as_typed", .where = Where::WindowsOnly,
               .args = {"\\\\.\\COM11", "9600", "R", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "regular_file_is_no_port", .where = Where::PosixOnly,
               .args = {"/etc/hostname", "9600", "R", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "directory_is_no_port", .where = Where::PosixOnly,
               .args = {"/tmp", "9600", "R", "n.bin", "f.bin"}, .prints = Prints::PortError},
        CmdRow{.name = "tcp_refused", .args = {"tcp://127.0.0.1:1", "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError},
        CmdRow{.name = "tcp_not_an_address", .args = {"tcp://localhost:80", "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError},
        CmdRow{.name = "udp_without_port", .args = {"udp://127.0.0.1", "9600", "R", "n.bin", "f.bin"},
               .prints = Prints::PortError}),
    [](const ::testing::TestParamInfo<CmdRow>& info) { return std::string(info.param.name); });

// --help and --version alone answer and succeed. The help asked for is the
// answer, all of it on standard output (so that `memxfr --help > help.txt`
// keeps it), the usage text first; the version goes to standard output.
TEST(CommandLineQuestions, HelpAndVersionAloneSucceed) {
  const ProgramUnderTest program = TheProgram();
  TempDir dir;
  const std::vector<std::string> env = {"MEMXFR_SETTINGS=" + EmptySettings(dir)};
  std::vector<std::string> argv = program.command;
  argv.push_back("--help");
  ProcessResult r;
  std::string out, err, helpOut;
  // -h is --help, as elsewhere; /? and /help too, as Windows programs take them.
  for (const char* help : {"--help", "-h", "/?", "/help", "/HELP"}) {
    argv.back() = help;
    r = RunProcess(argv, env);
    out = r.out;
    err = r.err;
    if (program.windows) {
      EXPECT_TRUE(LinesEndWithCrLf(r.out, out));
    }
    EXPECT_EQ(r.exitCode, 0) << help;
    EXPECT_EQ(out.substr(0, kUsage.size()), kUsage) << help;
    for (const char* phrase : {"tcp://HOST:PORT", "rfc2217://HOST:PORT", "-fFILE", "V compares"}) {
      EXPECT_NE(out.find(phrase), std::string::npos) << phrase << "\n" << out;
    }
    EXPECT_NE(out.find(program.windows ? "Device Manager" : "/dev/ttyUSB0"), std::string::npos) << out;
    EXPECT_NE(out.find("memxfr " MEMXFR_VERSION_TEXT "\n"), std::string::npos) << out;
    EXPECT_EQ(err, "") << help;
    if (helpOut.empty()) helpOut = out;
    EXPECT_EQ(out, helpOut) << help;
  }

  argv.back() = "--version";
  r = RunProcess(argv, env);
  out = r.out;
  if (program.windows) {
    EXPECT_TRUE(LinesEndWithCrLf(r.out, out));
  }
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(out, "memxfr " MEMXFR_VERSION_TEXT "\n");
  EXPECT_EQ(r.err, "");
}

// A settings file the run is given, and what standard error says of it:
// the file as named, the line, what is wrong and what is allowed. The file
// is named relative to the folder the program starts in, by -f or by
// MEMXFR_SETTINGS, and lies in no folder of the program's.
enum class Named { DashF, Environment };
struct SettingsRow {
  const char* name;
  std::string text;  // site.ini's bytes
  std::string err;   // standard error, whole
  Named named = Named::DashF;
  bool present = true;  // false: site.ini is not there
};

void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

// Every setting's name, as an unknown key lists them.
std::string AllSettings() {
  std::string names;
  for (const TSettingInfo& info : SettingsTable()) names += std::string(names.empty() ? "" : ", ") + info.Name;
  return names;
}

const std::string kNoLine = "; a line holds Key = Value, a [section] or a comment after ; or #";

class SettingsMessages : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsMessages, NameTheFileTheLineAndWhatIsAllowed) {
  const SettingsRow& row = GetParam();
  const ProgramUnderTest program = TheProgram();
  TempDir dir;
  if (row.present) {
    ASSERT_TRUE(WriteFile(dir.File("site.ini"), row.text));
  }
  std::vector<std::string> argv = program.command;
  if (row.named == Named::DashF) argv.push_back("-fsite.ini");
  for (const std::string& a : {program.noPort, std::string("9600"), std::string("R"), std::string("n.bin"),
                               std::string("f.bin")}) {
    argv.push_back(a);
  }
  const ProcessResult r = RunProcess(argv, {row.named == Named::DashF ? "MEMXFR_SETTINGS=" : "MEMXFR_SETTINGS=site.ini"},
                                     std::chrono::seconds(60), {}, dir.Path());
  std::string out = r.out, err = r.err;
  if (program.windows) {
    EXPECT_TRUE(LinesEndWithCrLf(r.out, out));
    EXPECT_TRUE(LinesEndWithCrLf(r.err, err));
  }
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out, "");
  // The folder the run started in, whole, as the program sees it (Wine
  // maps the root to drive Z:).
  std::string folder = dir.Path();
  if (program.windows) {
    std::replace(folder.begin(), folder.end(), '/', '\\');
    folder = "Z:" + folder;
  }
  std::string expected = row.err;
  if (const std::size_t at = expected.find("{cwd}"); at != std::string::npos) expected.replace(at, 5, folder);
  EXPECT_EQ(err, expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SettingsMessages,
    ::testing::Values(
        SettingsRow{.name = "unknown_key_close_to_one",
                    .text = "[memxfr]\npasword = KVTA\n",
                    .err = "site.ini:2: unknown setting \"pasword\"; did you mean Password?"},
        SettingsRow{.name = "unknown_key_two_slips_away",
                    .text = "ReadTimOt = 100\n",
                    .err = "site.ini:1: unknown setting \"ReadTimOt\"; did you mean ReadTimeout?"},
        SettingsRow{.name = "unknown_key_far_from_all",
                    .text = "Colour = blue\n",
                    .err = "site.ini:1: unknown setting \"Colour\"; the settings are " + AllSettings()},
        SettingsRow{.name = "number_out_of_range_key_as_typed",
                    .text = "readtimeout = 0\n",
                    .err = "site.ini:1: bad value \"0\" for \"readtimeout\"; it may be a whole number from 1 to 60000"},
        SettingsRow{.name = "choice_lists_its_words",
                    .text = "; site\nLineCheck = sometimes\n",
                    .err = "site.ini:2: bad value \"sometimes\" for \"LineCheck\"; it may be auto, always or off"},
        SettingsRow{.name = "yes_or_no",
                    .text = "Verify = perhaps\n",
                    .err = "site.ini:1: bad value \"perhaps\" for \"Verify\"; it may be yes or no (or 1 and 0, true "
                           "and false, on and off)"},
        SettingsRow{.name = "password_never_shown",
                    .text = "\n\nPassword = SECRET\n",
                    .err = "site.ini:3: bad value for \"Password\" (not shown); it may be at most 4 characters, all "
                           "of them in Windows-1251"},
        SettingsRow{.name = "password_unclosed_quote_not_shown",
                    .text = "Password = \"AB\n",
                    .err = "site.ini:1: no closing quote in \"Password = (not shown)\"; a value in quotes ends with "
                           "a quote (\"\" stands for one quote inside), and only a comment may follow it"},
        SettingsRow{.name = "key_given_twice",
                    .text = "Log = no\n[memxfr]\n LOG = yes\n",
                    .err = "site.ini:3: \"LOG\" is given twice (first on line 1); give each setting once"},
        SettingsRow{.name = "not_key_value_shows_the_line",
                    .text = "[memxfr]\nReadTimeout 100\n",
                    .err = "site.ini:2: not \"Key = Value\": \"ReadTimeout 100\"" + kNoLine},
        SettingsRow{.name = "control_bytes_made_visible",
                    .text = "Read\x01Timeout\t100\x7F\n",
                    .err = "site.ini:1: not \"Key = Value\": \"Read\\x01Timeout\\x09100\\x7F\"" + kNoLine},
        SettingsRow{.name = "byte_order_mark_skipped",
                    .text = "\xEF\xBB\xBF[memxfr]\nReadTimeout = 0\n",
                    .err = "site.ini:2: bad value \"0\" for \"ReadTimeout\"; it may be a whole number from 1 to 60000"},
        SettingsRow{.name = "cr_only_line_ends",
                    .text = "[memxfr]\rPassword = KVTA\rChunkAttempts = 0\r",
                    .err = "site.ini:3: bad value \"0\" for \"ChunkAttempts\"; it may be a whole number from 1 to "
                           "1000"},
        SettingsRow{.name = "crlf_line_ends_and_an_empty_line",
                    .text = "[memxfr]\r\n\r\nDigest = perhaps\r\n",
                    .err = "site.ini:3: bad value \"perhaps\" for \"Digest\"; it may be yes or no (or 1 and 0, true "
                           "and false, on and off)"},
        SettingsRow{.name = "line_of_4096_bytes_taken",
                    .text = "; " + std::string(4094, 'a') + "\nVerify = perhaps\n",
                    .err = "site.ini:2: bad value \"perhaps\" for \"Verify\"; it may be yes or no (or 1 and 0, true "
                           "and false, on and off)"},
        SettingsRow{.name = "line_over_4096_bytes_refused",
                    .text = "[memxfr]\n; " + std::string(100000, 'a') + "\n",
                    .err = "site.ini:2: the line is longer than 4096 bytes (it begins \"; " + std::string(30, 'a') +
                           "...\"); lines hold at most 4096 bytes"},
        SettingsRow{.name = "named_by_the_environment",
                    .text = "ReconnectTimeout = 3601\n",
                    .err = "site.ini:1: bad value \"3601\" for \"ReconnectTimeout\"; it may be a whole number from 0 "
                           "to 3600",
                    .named = Named::Environment},
        // Not looked for in the program's folder: named as typed.
        SettingsRow{.name = "missing_file_named_as_typed",
                    .text = {},
                    .err = "site.ini: does not exist (named by the -f argument; a relative name is looked for in "
                           "the current folder, {cwd})",
                    .present = false}),
    [](const ::testing::TestParamInfo<SettingsRow>& info) { return std::string(info.param.name); });

// A ~ the shell left as it is (after -f it expands nothing): the folder it
// was looked for in, and what to write instead.
TEST(CommandLineErrors, SettingsFileWithAnUnexpandedTildeGetsAHint) {
  TempDir dir;
  const ProcessResult r = RunProcess({MEMXFR_BINARY, "-f~/memxfr.ini", kNoPort, "9600", "R", "n.bin", "f.bin"},
                                     {"MEMXFR_SETTINGS="}, std::chrono::seconds(60), {}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "~/memxfr.ini: does not exist (named by the -f argument; a relative name is looked for in the "
                   "current folder, " + dir.Path() + "). The shell left the ~ as it is (it expands ~ only at the "
                   "start of a word, not after -f nor in quotes): write $HOME in its place, as in "
                   "-f$HOME/memxfr.ini, or the whole path\n");
}

// A file of the user's own, which opens, is not a serial port (a system
// file would be refused to an ordinary user for its permissions first).
TEST(CommandLineErrors, ReasonsGoToStandardError) {
  TempDir dir;
  const std::string port = dir.File("not-a-port");
  ASSERT_TRUE(WriteFile(port, "text"));
  const ProcessResult r = RunProcess({MEMXFR_BINARY, port, "9600", "R", "n", "f"},
                                     {"MEMXFR_SETTINGS=" + EmptySettings(dir)}, std::chrono::seconds(60), {},
                                     dir.Path());
  EXPECT_EQ(r.out, "Error port <" + port + ">opening.\n");
  EXPECT_NE(r.err.find("not a serial port"), std::string::npos) << r.err;
}

// A serial port that fails to open is followed by the ports there are (the
// listing itself is tested on a fake device tree); a network port is not.
TEST(CommandLineErrors, AFailedSerialOpenListsThePortsPresent) {
  TempDir dir;
  const std::vector<std::string> env = {"MEMXFR_SETTINGS=" + EmptySettings(dir)};
  const auto listed = [](const std::string& err) {
    return err.find("Serial ports on this machine") != std::string::npos ||
           err.find("No serial ports found on this machine") != std::string::npos;
  };
  ProcessResult r = RunProcess({MEMXFR_BINARY, "COM200", "9600", "R", "n", "f"}, env);
  EXPECT_EQ(r.out, "Error port <COM200>opening.\n");
  EXPECT_NE(r.err.find("COM200 stands for /dev/ttyS199 here"), std::string::npos) << r.err;
  EXPECT_TRUE(listed(r.err)) << r.err;
  r = RunProcess({MEMXFR_BINARY, "tcp://127.0.0.1:1", "9600", "R", "n", "f"}, env);
  EXPECT_EQ(r.out, "Error port <tcp://127.0.0.1:1>opening.\n");
  EXPECT_FALSE(listed(r.err)) << r.err;
}

TEST(Settings, BadSettingsFileStopsTheRunWithAMessage) {
  TempDir dir;
  struct Row {
    std::string text;
    std::string says;
  };
  const Row rows[] = {
      {.text = "Password = LONGER", .says = "Password"},
      {.text = "ReadTimeout = -1", .says = "ReadTimeout"},
      {.text = "ChunkAttempts = 100000", .says = "ChunkAttempts"},
      {.text = "this is not a setting", .says = "s.ini:1:"},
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
    EXPECT_EQ(r.err, "baud rate " + std::string(row.shown) +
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
  const auto settingsError = [&](const std::string& name, const std::string& why) { return dir.File(name) + why; };
  const Row rows[] = {
      {.what = "missing -f file", .dashF = "missing.ini", .environment = "good.ini", .out = "",
       .err = settingsError("missing.ini", ": does not exist (named by the -f argument)\n")},
      {.what = "missing MEMXFR_SETTINGS file", .dashF = "", .environment = "missing.ini", .out = "",
       .err = settingsError("missing.ini", ": does not exist (named by MEMXFR_SETTINGS)\n")},
      {.what = "-f beats the environment (bad environment unread)", .dashF = "good.ini", .environment = "bad.ini",
       .out = kPortError, .err = ""},
      {.what = "-f beats the environment (bad -f file read)", .dashF = "bad.ini", .environment = "good.ini",
       .out = "", .err = settingsError("bad.ini", ":1: bad value for \"Password\"")},
      {.what = "long -f name, not cut", .dashF = longName, .environment = "", .out = "",
       .err = settingsError(longName, ":1: bad value for \"Password\"")},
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
      EXPECT_EQ(r.err.find(".ini"), std::string::npos) << row.what << "\nstderr: " << r.err;
    } else {
      EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << row.what << "\nstderr: " << r.err;
    }
  }
}

// Run from its build folder, the program names the manual page that build
// configured, as a command that opens it: the page opens with the version
// filled in, not the source's placeholder.
TEST(CommandLineQuestions, HelpNamesAManualPageThatOpensWithTheVersion) {
  const ProgramUnderTest program = TheProgram();
  if (program.windows) GTEST_SKIP() << "the Windows help names README.txt, which the package test reads";
  TempDir dir;
  const ProcessResult r = RunProcess({MEMXFR_BINARY, "--help"}, {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
  const std::string lead = "Manual   man -l ";
  const std::size_t at = r.out.find(lead);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::size_t end = r.out.find('\n', at);
  std::string page = r.out.substr(at + lead.size(), end - at - lead.size());
  if (page.size() > 2 && page.front() == '\'' && page.back() == '\'') page = page.substr(1, page.size() - 2);
  ASSERT_EQ(page.front(), '/') << "a page named from any folder: " << page;
  const std::string text = ReadFile(page);
  const std::size_t th = text.find("\n.TH ");
  ASSERT_NE(th, std::string::npos) << page;
  const std::string title = text.substr(th + 1, text.find('\n', th + 1) - th - 1);
  EXPECT_NE(title.find("\"memxfr " MEMXFR_VERSION "\""), std::string::npos) << title;
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder left in " << page;
  // A copy outside the build folder, as an installed one is, names the
  // page as man finds it.
  const std::string copy = dir.File("memxfr");
  std::filesystem::copy_file(MEMXFR_BINARY, copy);
  const ProcessResult installed = RunProcess({copy, "--help"}, {"MEMXFR_SETTINGS=" + EmptySettings(dir)});
  EXPECT_NE(installed.out.find("\nManual   man memxfr\n"), std::string::npos) << installed.out;
  // As man -l would show it, where man is there to ask.
  if (std::system("man --version >/dev/null 2>&1") != 0) return;
  const ProcessResult shown =
      RunProcess({"/bin/sh", "-c", "MANWIDTH=80 man -l \"$0\" | col -b", page}, {"MANPAGER=cat"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("memxfr " MEMXFR_VERSION), std::string::npos) << shown.out.substr(0, 400);
}

}  // namespace
