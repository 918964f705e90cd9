// Bad input from the operator, against a live emulator: each case must end
// with a message on standard error, the tool's own lines on standard output,
// exit status 1, the files as they were and the device untouched.
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "BuildStamp.h"
#include "CodePage.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

// What one case sets up and expects; Prepare fills it.
struct Case {
  std::string port, nvr, fram;   // arguments (port defaults to the emulator)
  std::string settings;          // settings file (defaults to a good one)
  std::string out;               // expected standard output
  std::string err;               // a phrase standard error must hold
  std::string errStart;          // how standard error must begin
  std::set<std::string> written; // files the run may (re)write in full
  std::string skip;              // set when the case cannot be made here
};

struct BadInput {
  const char* name;
  const char* mode;
  std::function<void(const TempDir&, Case&)> prepare;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.name; }


// Every file and folder under dir, with the contents of the files.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[e.path().string()] = e.is_symlink() ? "<link>" : e.is_regular_file() ? ReadFile(e.path().string()) : "<folder>";
  }
  return out;
}

// The names whose contents differ between two snapshots (contents are long
// binary strings, not worth printing).
std::string Differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, text] : a) {
    const auto it = b.find(name);
    if (it == b.end()) out += " gone:" + name;
    else if (it->second != text) out += " changed:" + name;
  }
  for (const auto& [name, text] : b) {
    if (!a.count(name)) out += " new:" + name;
  }
  return out;
}

void SettingsCase(const TempDir& d, Case& c, const std::string& text, const std::string& says) {
  c.settings = d.File("bad.ini");
  WriteFile(c.settings, text);
  c.out = "";
  c.err = says;
  c.errStart = c.settings + ":";
}

bool Privileged() { return geteuid() == 0; }

bool SetImmutable(const std::string& path, bool on) {
  const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

const BadInput kCases[] = {
    // The port.
    // A by-id link left behind by an adapter that is gone: the name it
    // leads to is named, through a chain of links too.
    {.name = "port_link_to_a_missing_device", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       fs::create_directories(d.File("dev/serial/by-id"));
       fs::create_symlink("../../ttyUSB7", d.File("dev/serial/by-id/usb-FTDI_X-if00-port0"));
       c.port = d.File("dev/serial/by-id/usb-FTDI_X-if00-port0");
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = "cannot open: No such file or directory (it is a link, and " + d.File("dev/ttyUSB7") +
               ", which it leads to, is gone:";
     }},
    {.name = "port_chain_of_links_to_a_missing_device", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       fs::create_symlink("ttyUSB8", d.File("ttyUSB8-alias"));
       fs::create_symlink(d.File("ttyUSB8-alias"), d.File("till"));
       c.port = d.File("till");
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = "(it is a link, and " + d.File("ttyUSB8") + ", which it leads to, is gone:";
     }},
    {.name = "port_regular_file", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.port = d.File("old.bin");
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = "not a serial port";
     }},
    {.name = "port_directory", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.port = d.Path();
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = "Is a directory";
     }},
    {.name = "port_does_not_exist", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.port = d.File("no-such-tty");
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = "No such file or directory";
     }},
    // A label over 63 characters fails in the resolver, with no query sent.
    {.name = "port_host_name_does_not_resolve", .mode = "R",
     .prepare = [](const TempDir&, Case& c) {
       c.port = "tcp://" + std::string(70, 'q') + ".invalid:4001";
       c.out = "Error port <" + c.port + ">opening.\n";
       c.err = gai_strerror(EAI_NONAME);
     }},
    {.name = "port_not_a_terminal", .mode = "W",
     .prepare = [](const TempDir&, Case& c) {
       c.port = "/dev/null";
       c.out = "Error port </dev/null>opening.\n";
       c.err = "not a serial port";
     }},
    // The images.
    {.name = "input_image_is_a_directory", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.nvr = d.File("sub");
       c.out = "Error file <" + c.nvr + "> reading ...\n";
       c.err = "Cannot read " + c.nvr;
     }},
    {.name = "input_image_is_a_fifo_without_writer", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.nvr = d.File("fifo.bin");
       mkfifo(c.nvr.c_str(), 0600);
       c.out = "Error file <" + c.nvr + "> reading ...\n";
       c.err = "holds 0 of 4096 bytes";
     }},
    {.name = "output_in_missing_folder", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.fram = d.File("missing/f.bin");
       c.out = "Error file <" + c.fram + "> writing ...\n";
       c.err = "Cannot write " + c.fram + ": No such file or directory: the folder " + d.File("missing") +
               " does not exist; nothing was asked of the device";
     }},
    // Deeper: the folder the file goes in is named, not one above it.
    {.name = "output_in_missing_nested_folder", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.nvr = d.File("sub/missing/n.bin");
       c.out = "Error file <" + c.nvr + "> writing ...\n";
       c.err = "Cannot write " + c.nvr + ": No such file or directory: the folder " + d.File("sub/missing") +
               " does not exist; nothing was asked of the device";
     }},
    {.name = "output_is_a_directory", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.nvr = d.File("sub");
       c.out = "Error file <" + c.nvr + "> writing ...\n";
       c.err = "Cannot write " + c.nvr;
     }},
    {.name = "output_in_read_only_folder", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.nvr = d.File("sub/old.bin");
       chmod(d.File("sub").c_str(), 0555);
       // Permissions do not stop a privileged user; the immutable flag does,
       // where the file system has it.
       if (Privileged() && !SetImmutable(d.File("sub"), true)) {
         c.skip = "running as root without chattr: a read-only folder does not stop this user's writes";
         return;
       }
       c.out = "Error file <" + c.nvr + "> writing ...\n";
       c.err = "Cannot write " + c.nvr + ": ";
     }},
    // Both images are checked before the port is opened, so a short FRAM
    // image leaves the NVR untouched too, and nothing is sent.
    {.name = "fram_image_short", .mode = "W",
     .prepare = [](const TempDir&, Case& c) {
       truncate(c.fram.c_str(), 1000);
       c.out = "Error file <" + c.fram + "> reading ...\n";
       c.err = "Cannot read " + c.fram + ": holds 1000 of 32768 bytes; nothing was sent to the device\n";
     }},
    // The settings.
    {.name = "settings_malformed", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "[memxfr]\nReadTimeout 100\n", ":2: not \"Key = Value\": \"ReadTimeout 100\""); }},
    {.name = "settings_binary_garbage", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       const char text[] = "\x7f" "ELF\x02\x01\x01\0\0=\x01\x02\x03\n";
       SettingsCase(d, c, std::string(text, sizeof text - 1), "unknown setting \"\\x7F");
     }},
    {.name = "settings_unreadable_file", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       if (Privileged()) {
         c.skip = "running as root: a file without read permission is still readable";
         return;
       }
       SettingsCase(d, c, "ReadTimeout = 100\n", "cannot be read");
       chmod(c.settings.c_str(), 0);
     }},
    {.name = "settings_path_through_a_file", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.settings = d.File("old.bin") + "/memxfr.ini";
       c.err = c.settings + ": cannot be read: Not a directory";
     }},
    {.name = "settings_symbolic_link_loop", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       c.settings = d.File("loop-a.ini");
       symlink(d.File("loop-b.ini").c_str(), c.settings.c_str());
       symlink(c.settings.c_str(), d.File("loop-b.ini").c_str());
       c.err = "cannot be read: Too many levels of symbolic links";
     }},
    {.name = "settings_named_file_missing", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.settings = d.File("missing.ini");
       c.err = c.settings + ": does not exist (named by MEMXFR_SETTINGS)";
     }},
    {.name = "settings_folder", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       c.settings = d.File("sub");
       c.err = c.settings + ": not a regular file";
     }},
    {.name = "password_five_characters", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       SettingsCase(d, c, "Password = KVTAX\n", "bad value for \"Password\" (not shown); it may be at most 4");
     }},
    {.name = "password_outside_the_code_page", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "Password = \xE4\xB8\xAD\n", "bad value for \"Password\""); }},
    {.name = "read_timeout_negative", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "ReadTimeout = -100\n", "bad value \"-100\""); }},
    {.name = "read_timeout_zero", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       SettingsCase(d, c, "ReadTimeout = 0\n", "bad value \"0\" for \"ReadTimeout\"; it may be a whole number from 1 to 60000");
     }},
    {.name = "answer_timeout_absurd", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       SettingsCase(d, c, "AnswerTimeout = 1000000\n", "\"AnswerTimeout\"");
     }},
    {.name = "answer_timeout_beyond_32_bits", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) {
       SettingsCase(d, c, "AnswerTimeout = 4294967311\n", "bad value \"4294967311\"");
     }},
    {.name = "attempts_zero", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "ChunkAttempts = 0\n", "\"ChunkAttempts\""); }},
    {.name = "attempts_negative", .mode = "W",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "ChunkAttempts = -1\n", "bad value \"-1\""); }},
    {.name = "attempts_not_a_number", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) {
       SettingsCase(d, c, "ChunkAttempts = 10 times\n", "bad value \"10 times\"");
     }},
    {.name = "setting_without_value", .mode = "R",
     .prepare = [](const TempDir& d, Case& c) { SettingsCase(d, c, "ReadTimeout =\n", "bad value \"\""); }},
};

class BadInputTest : public ToolTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  void TearDown() override {
    // Let the temporary folder be removed again.
    if (Privileged()) SetImmutable(Dir.File("sub"), false);
    chmod(Dir.File("sub").c_str(), 0755);
    ToolTest::TearDown();
  }
};

TEST_P(BadInputTest, RefusedWithNothingTouched) {
  const BadInput& bad = GetParam();
  Start(600);
  // Old images everywhere a run could write, and good new images to send.
  ASSERT_TRUE(WriteFile(Dir.File("old.bin"), "an earlier backup"));
  ASSERT_TRUE(fs::create_directory(Dir.File("sub")));
  ASSERT_TRUE(WriteFile(Dir.File("sub/old.bin"), "an earlier backup in a folder"));
  const bool write = std::string(bad.mode) == "W";
  std::string nvrImage(4096, '\0'), framImage(32768, '\0');
  for (std::size_t i = 0; i < framImage.size(); ++i) framImage[i] = static_cast<char>(i * 31 + 7);
  for (std::size_t i = 0; i < nvrImage.size(); ++i) nvrImage[i] = static_cast<char>(i * 17 + 5);

  Case c;
  c.port = Port;
  c.nvr = Dir.File("nvr.bin");
  c.fram = Dir.File("fram.bin");
  if (write) {
    ASSERT_TRUE(WriteFile(c.nvr, nvrImage));
    ASSERT_TRUE(WriteFile(c.fram, framImage));
  } else {
    ASSERT_TRUE(WriteFile(c.nvr, "old nvr"));
    ASSERT_TRUE(WriteFile(c.fram, "old fram"));
  }
  c.settings = Dir.File("good.ini");
  ASSERT_TRUE(WriteFile(c.settings, "ReadTimeout = 100\n"));
  bad.prepare(Dir, c);
  if (!c.skip.empty()) GTEST_SKIP() << c.skip;

  const auto before = Snapshot(Dir.Path());
  const std::vector<uint8_t> nvrBefore = Dev->Nvr(), framBefore = Dev->Fram();
  const ProcessResult r = RunProcess({MEMXFR_BINARY, c.port, "115200", bad.mode, c.nvr, c.fram},
                                     {"MEMXFR_SETTINGS=" + c.settings}, std::chrono::seconds(60));

  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, c.out);
  EXPECT_NE(r.err.find(c.err), std::string::npos) << "stderr: " << r.err;
  EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << "stderr: " << r.err;
  for (const char ch : r.err) {
    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << "raw control byte in: " << r.err;
  }

  // Files: only those the run may write, and those whole; no stray temporaries.
  auto after = Snapshot(Dir.Path());
  for (const std::string& f : c.written) {
    EXPECT_TRUE(after[f] == AsString(f == c.nvr ? Dev->Nvr() : Dev->Fram())) << f << " is not the device's memory";
    after.erase(f);
  }
  auto expected = before;
  for (const std::string& f : c.written) expected.erase(f);
  EXPECT_EQ(Differences(expected, after), "");

  // The device: untouched.
  EXPECT_TRUE(Dev->Nvr() == nvrBefore) << "NVR touched";
  EXPECT_TRUE(Dev->Fram() == framBefore) << "FRAM touched";
  EXPECT_EQ(Requests(0x97).size(), 0u);
  // Refused before the link was opened (or, for an output that cannot be
  // made, before any command): not a byte went to the device.
  if (c.out.empty() || c.out.rfind("Error port", 0) == 0 || c.out.find("> writing ...") != std::string::npos) {
    EXPECT_TRUE(Dev->Trace().empty()) << "the device was spoken to";
  }
}

INSTANTIATE_TEST_SUITE_P(Operator, BadInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A session log that cannot be kept costs one warning; the run itself is as
// it would have been without the log.
struct LogTroubleCase {
  const char* name;
  std::function<void(const std::string& log)> make;
  const char* reason;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const LogTroubleCase& row, std::ostream* os) { *os << row.name; }

const LogTroubleCase kLogTroubles[] = {
    {.name = "log_is_a_folder",
     .make = [](const std::string& log) { fs::create_directory(log); },
     .reason = "cannot be opened: Is a directory"},
    // A device is never written (/dev/full, which takes no byte); a log
    // that takes no more bytes is in the unit tests (test_log.cpp).
    {.name = "log_is_a_device",
     .make = [](const std::string& log) { fs::create_symlink("/dev/full", log); },
     .reason = "cannot be opened: it is a device, not a plain file"},
    {.name = "log_is_a_fifo",
     .make = [](const std::string& log) { mkfifo(log.c_str(), 0600); },
     .reason = "cannot be opened: it is a FIFO or a device, not a plain file"},
};

class SessionLogTrouble : public ToolTest, public ::testing::WithParamInterface<LogTroubleCase> {};

TEST_P(SessionLogTrouble, WarnsOnceAndTheRunEndsFinished) {
  Start(600);
  // The log sits next to the program: run a copy from a folder of its own.
  const std::string bin = Dir.File("bin");
  ASSERT_TRUE(fs::create_directory(bin));
  const std::string exe = bin + "/memxfr";
  fs::copy_file(MEMXFR_BINARY, exe);
  const std::string log = bin + "/memxfr.log";
  GetParam().make(log);
  const std::string ini = Dir.File("log.ini");
  ASSERT_TRUE(WriteFile(ini, "ReadTimeout = 100\nLog = yes\n"));

  const ProcessResult r = RunProcess({exe, Port, "115200", "R", Dir.File("n.bin"), Dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + ini}, std::chrono::seconds(60));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_EQ(r.err, "Warning: session log <" + log + "> " + GetParam().reason + "; the run goes on\n");
  EXPECT_TRUE(ReadFile(Dir.File("n.bin")) == AsString(Dev->Nvr()));
  EXPECT_TRUE(ReadFile(Dir.File("f.bin")) == AsString(Dev->Fram()));
}

INSTANTIATE_TEST_SUITE_P(Log, SessionLogTrouble, ::testing::ValuesIn(kLogTroubles),
                         [](const ::testing::TestParamInfo<LogTroubleCase>& info) {
                           return std::string(info.param.name);
                         });

// LogFile puts the session log where the operator says; its trouble names
// that file.
TEST_F(ToolTest, LogFileNamesTheSessionLog) {
  struct Row {
    const char* name;
    std::string logFile;
    std::string err;  // standard error
  };
  const std::string written = Dir.File("session.log");
  const std::string noFolder = Dir.File("missing") + "/session.log";
  const Row rows[] = {
      {.name = "written where named", .logFile = written, .err = ""},
      {.name = "in a missing folder",
       .logFile = noFolder,
       .err = "Warning: session log <" + noFolder + "> cannot be opened: No such file or directory; the run goes on\n"},
  };
  Start(600);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProcessResult r =
        RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "Log = yes\nLogFile = " + row.logFile + "\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ReadRunText(32768));
    EXPECT_EQ(r.err, row.err);
  }
  const std::string log = ReadFile(written);
  EXPECT_NE(log.find("->\x02"), std::string::npos) << "the requests are in the named log";
  EXPECT_NE(log.find("\r\n"), std::string::npos);
  // The line after the link's header names the program and its version,
  // for a fault report.
  const std::string program = codepage::Utf8ToAnsi("------ Программа memxfr " MEMXFR_VERSION_TEXT "\r\n");
  EXPECT_EQ(log.find(program), log.find("\r\n") + 2) << log;
}

}  // namespace
