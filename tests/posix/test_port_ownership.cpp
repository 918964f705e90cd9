// The port to itself: the exclusive-use flag cleared when the tool lets
// the terminal go (so that the next program that is not root can open it),
// UUCP lock files honoured and left behind by nobody, and a UDP device
// that nothing answers for named at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LinkTesting.h"
#include "Miscell.h"
#include "PortConfig.h"
#include "PosixPeers.h"
#include "Regist.h"
#include "ToolFixture.h"
#include "portlock_posix.h"

namespace {

namespace fs = std::filesystem;

// A lock file as other programs write it: the process id in ten characters
// and a newline.
std::string HdbText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The terminal's exclusive-use flag, as the kernel holds it.
bool ExclusiveFlag(int fd) {
  int on = 0;
  return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// The link in this process on a pseudo-terminal of its own, its lock
// files in a folder of the test's.
class PortOwnership : public ::testing::Test {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    setenv("MEMXFR_LOCK_DIRS", Locks.Path().c_str(), 1);
    Reg = std::make_unique<TLinkTesting>();
    ASSERT_TRUE(OpenRawPty(Master, Slave, SlavePath));
    LockFile = Locks.File(UucpLockName(SlavePath));
  }
  void TearDown() override {
    Reg.reset();
    close(Master);
    close(Slave);
    unsetenv("MEMXFR_LOCK_DIRS");
  }
  TempDir Locks;
  int Master = -1, Slave = -1;
  std::string SlavePath, LockFile;
};

TEST(UucpLockName, TheDevicesOwnNameAfterLinks) {
  EXPECT_EQ(UucpLockName("/dev/ttyUSB0-that-is-not-there"), "LCK..ttyUSB0-that-is-not-there");
  TempDir dir;
  const std::string device = dir.File("ttyREAL");
  ASSERT_TRUE(WriteFile(device, ""));
  ASSERT_EQ(symlink(device.c_str(), dir.File("by-id-link").c_str()), 0);
  EXPECT_EQ(UucpLockName(dir.File("by-id-link")), "LCK..ttyREAL");
}

// While the port is open the tool's lock file holds its process id; when
// it is closed the lock file is gone and the exclusive-use flag is off,
// whatever else keeps the terminal open.
TEST_F(PortOwnership, LockFileWhileOpenAndNothingLeftOnTheTerminalAfterClose) {
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  EXPECT_EQ(ReadFile(LockFile), HdbText(getpid()));
  EXPECT_TRUE(ExclusiveFlag(Slave));
  Reg->Close();
  EXPECT_FALSE(FileExists(LockFile));
  EXPECT_FALSE(ExclusiveFlag(Slave)) << "the next opener that is not root would be refused";
  // An open refused after the lock was taken gives it back too.
  TRegistrator first;
  ASSERT_TRUE(first.Open(ConfigFor(SlavePath))) << first.OpenError();
  TRegistrator second;
  EXPECT_FALSE(second.Open(ConfigFor(SlavePath)));
  EXPECT_EQ(ReadFile(LockFile), HdbText(getpid())) << "the second link took the first one's lock away";
  first.Close();
  EXPECT_FALSE(FileExists(LockFile));
}

// A lock of a live process refuses the port in either folder; one of a
// process that is gone, or one that names none, is removed and the port
// opened.
TEST_F(PortOwnership, LiveLocksRefuseAndStaleOnesAreRemoved) {
  TempDir second;
  setenv("MEMXFR_LOCK_DIRS", (Locks.Path() + ":" + second.Path()).c_str(), 1);
  const std::string inSecond = second.File(UucpLockName(SlavePath));
  struct Row {
    const char* name;
    std::string file;
    std::string text;
    bool refused;
    int ageSeconds = 0;  // how long ago the file was last written
  };
  const std::string young = "is locked by another program (" + LockFile +
                            " holds no process id yet: a program is taking the port)";
  const Row rows[] = {
      {"live, first folder", LockFile, HdbText(getppid()), true},
      {"live, second folder", inSecond, HdbText(getppid()), true},
      {"gone", LockFile, HdbText(GonePid()), false},
      {"gone, second folder", inSecond, HdbText(GonePid()), false},
      // A program between creating its lock and writing its id.
      {"no process id, just made", LockFile, "", true},
      {"no process id for two minutes", LockFile, "", false, 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(WriteFile(row.file, row.text));
    const timespec back[2] = {{time(nullptr) - row.ageSeconds, 0}, {time(nullptr) - row.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, row.file.c_str(), back, 0), 0);
    const bool opened = Reg->Open(ConfigFor(SlavePath));
    EXPECT_EQ(opened, !row.refused) << Reg->OpenError();
    if (row.refused) {
      EXPECT_EQ(Reg->OpenError(), row.text.empty() ? young
                                                   : "is locked by process " + std::to_string(getppid()) + " (" +
                                                         row.file + ")");
      EXPECT_EQ(ReadFile(row.file), row.text) << "another program's lock is left alone";
      EXPECT_FALSE(ExclusiveFlag(Slave)) << "the port was not even opened";
      fs::remove(row.file);
    } else {
      EXPECT_EQ(ReadFile(LockFile), HdbText(getpid())) << "the stale lock was not replaced by the tool's";
      EXPECT_FALSE(FileExists(inSecond));
    }
    Reg->Close();
    EXPECT_FALSE(FileExists(LockFile));
  }
}

// A port given by a link (as /dev/serial/by-id names an adapter) is kept
// by a lock under either name: the link's own (the name as given, which
// some programs lock) and the device's. A live holder under either refuses
// the port; a stale lock under either is removed; the tool's own lock goes
// under the device's name alone.
TEST_F(PortOwnership, LocksUnderTheGivenNameAndTheResolvedNameAreBothHonoured) {
  TempDir byId;
  const std::string link = byId.File("usb-Vendor_Adapter_A1-if00-port0");
  ASSERT_EQ(symlink(SlavePath.c_str(), link.c_str()), 0);
  const std::string given = Locks.File("LCK..usb-Vendor_Adapter_A1-if00-port0");
  ASSERT_NE(given, LockFile);
  EXPECT_EQ(UucpLockNames(link), (std::vector<std::string> {"LCK..usb-Vendor_Adapter_A1-if00-port0",
                                                             UucpLockName(SlavePath)}));
  EXPECT_EQ(UucpLockNames(SlavePath), std::vector<std::string> {UucpLockName(SlavePath)});
  struct Row {
    const char* name;
    std::string file;
    pid_t pid;
    bool refused;
  };
  const Row rows[] = {
      {"given name, live", given, getppid(), true},
      {"resolved name, live", LockFile, getppid(), true},
      {"given name, stale", given, GonePid(), false},
      {"resolved name, stale", LockFile, GonePid(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(WriteFile(row.file, HdbText(row.pid)));
    const bool opened = Reg->Open(ConfigFor(link));
    EXPECT_EQ(opened, !row.refused) << Reg->OpenError();
    if (row.refused) {
      EXPECT_EQ(Reg->OpenError(), "is locked by process " + std::to_string(row.pid) + " (" + row.file + ")");
      EXPECT_EQ(ReadFile(row.file), HdbText(row.pid)) << "another program's lock is left alone";
      EXPECT_FALSE(ExclusiveFlag(Slave)) << "the port was not even opened";
      fs::remove(row.file);
    } else {
      EXPECT_EQ(ReadFile(LockFile), HdbText(getpid())) << "the tool's lock is not under the device's name";
      EXPECT_FALSE(FileExists(given)) << "a stale lock under the given name was left, or the tool locked that name";
    }
    Reg->Close();
    EXPECT_FALSE(FileExists(LockFile));
    EXPECT_FALSE(FileExists(given));
  }
}

// A folder the tool may not write to is only read: the port is used
// unlocked there, and that is said.
TEST_F(PortOwnership, LockFolderThatCannotBeWrittenIsOnlyRead) {
  setenv("MEMXFR_LOCK_DIRS", (Locks.Path() + "/no-such-folder").c_str(), 1);
  EXPECT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  EXPECT_EQ(Reg->OpenWarning(), "used without a UUCP lock file, as no lock folder exists (" + Locks.Path() +
                                    "/no-such-folder): a program that keeps the port by such locks would not see "
                                    "this run");
  Reg->Close();
  setenv("MEMXFR_LOCK_DIRS", Locks.Path().c_str(), 1);
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  EXPECT_EQ(Reg->OpenWarning(), "") << "a port with its lock says nothing";
  Reg->Close();
}

// A lock that cannot be made for any other reason refuses the port, and
// says why: it is never used unlocked on a guess.
TEST_F(PortOwnership, ALockThatCannotBeMadeRefusesThePort) {
  const std::string staged = Locks.File("LTMP." + std::to_string(getpid()));
  ASSERT_TRUE(std::filesystem::create_directory(staged));
  EXPECT_FALSE(Reg->Open(ConfigFor(SlavePath)));
  EXPECT_EQ(Reg->OpenError().rfind("cannot be locked: " + staged + ": ", 0), 0u) << Reg->OpenError();
  EXPECT_FALSE(FileExists(LockFile));
  EXPECT_FALSE(ExclusiveFlag(Slave)) << "the port was not even opened";
}

// Only the lock this run wrote is removed: another program's, put in its
// place while the port was open, stays.
TEST_F(PortOwnership, ALockReplacedWhileThePortIsOpenIsLeftToItsOwner) {
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  ASSERT_EQ(ReadFile(LockFile), HdbText(getpid()));
  // Another file, and then another file with this process's id in it.
  for (const std::string& text : {HdbText(getppid()), HdbText(getpid())}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(unlink(LockFile.c_str()), 0);
    ASSERT_TRUE(WriteFile(LockFile, text));
    Reg->Close();
    EXPECT_EQ(ReadFile(LockFile), text) << "another program's lock was removed";
    ASSERT_EQ(unlink(LockFile.c_str()), 0);
    ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  }
  Reg->Close();
  EXPECT_FALSE(FileExists(LockFile)) << "the run's own lock stays behind";
}

// The whole program: a lock of a live process refuses the run before
// anything is sent, in the words the operator reads; a stale lock is
// removed and the run goes through, leaving no lock file behind.
TEST_F(ToolTest, LiveUucpLockRefusesTheRunAndAStaleOneIsRemoved) {
  Start(600);
  TempDir locks;
  const std::string lock = locks.File(UucpLockName(Port));
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  auto run = [&] {
    return RunProcess({MEMXFR_BINARY, Port, "115200", "R", Dir.File("nvr.bin"), Dir.File("fram.bin")},
                      {"MEMXFR_SETTINGS=" + ini, "MEMXFR_LOCK_DIRS=" + locks.Path()});
  };

  ASSERT_TRUE(WriteFile(lock, HdbText(getpid())));
  ProcessResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error port <" + Port + ">opening.\n");
  EXPECT_NE(r.err.find(Port + " is locked by process " + std::to_string(getpid()) + " (" + lock + ")"),
            std::string::npos) << r.err;
  EXPECT_TRUE(Dev->Trace().empty()) << "nothing is sent to a port another program holds";
  EXPECT_EQ(ReadFile(lock), HdbText(getpid()));

  ASSERT_TRUE(WriteFile(lock, HdbText(GonePid())));
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_FALSE(FileExists(lock));
}

// A user who may open the emulator's terminal and write the folder, for
// the runs below; the test itself runs as root in CI, which the
// exclusive-use flag does not stop.
struct OrdinaryUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why;  // empty when the runs can be made as this user
};

OrdinaryUser FindOrdinaryUser() {
  OrdinaryUser user;
  if (geteuid() != 0) {
    user.uid = geteuid();
    user.gid = getegid();
    return user;
  }
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) {
    user.why = "there is no user \"nobody\" to run the tool as";
  } else if (access("/usr/bin/setpriv", X_OK) != 0) {
    user.why = "setpriv (util-linux) is not installed";
  } else {
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
  }
  return user;
}

// Three runs in a row on one pseudo-terminal as a user who is not root, as
// the README's session and the demo make them (a backup, its restore, the
// comparison): each run must leave the terminal as it found it.
TEST_F(ToolTest, ThreeRunsInARowOnOneTerminalAsAnOrdinaryUser) {
  const OrdinaryUser user = FindOrdinaryUser();
  if (!user.why.empty()) GTEST_SKIP() << "cannot run as a user who is not root: " << user.why;
  Start(600);
  TempDir locks;
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    for (const std::string& path : {Port, Dir.Path(), locks.Path()}) {
      ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0) << path << ": " << std::strerror(errno);
    }
    prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
              "--clear-groups", "--"};
  }
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const std::pair<std::string, std::string> runs[] = {
      {"R", ReadRunText(32768)},
      // The device holds the images it just gave: nothing is written, and
      // no progress of writes is shown.
      {"W", "Finished.\n"},
      {"V", AreaText("Verifying NVR", "Verified", 4096) + AreaText("Verifying FRAM", "Verified", 32768) +
                "Finished.\n"},
  };
  for (const auto& [mode, out] : runs) {
    SCOPED_TRACE(mode);
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {std::string(MEMXFR_BINARY), Port, std::string("115200"), mode, Dir.File("nvr.bin"),
                                 Dir.File("fram.bin")}) {
      argv.push_back(a);
    }
    const ProcessResult r = RunProcess(argv, {"MEMXFR_SETTINGS=" + ini, "MEMXFR_LOCK_DIRS=" + locks.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_TRUE(fs::is_empty(locks.Path())) << "a lock file was left behind";
  }
}

// A UDP port that nothing listens on: the system's "port unreachable"
// answer ends the size query at once, named as such, without the advice
// about cables that a silent serial line gets. The time-outs are long, so
// that waiting them out instead would end the run as timed out.
TEST_F(ToolTest, UdpWithNothingListeningIsNamedAtTheFirstExchange) {
  const int port = FreeLoopbackPort(SOCK_DGRAM);  // nothing listens on it
  ASSERT_NE(port, 0);
  const std::string where = "udp://127.0.0.1:" + std::to_string(port);
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 20000\nAnswerTimeout = 60\n");
  const ProcessResult r = RunProcess({MEMXFR_BINARY, where, "115200", "R", Dir.File("nvr.bin"), Dir.File("fram.bin")},
                                     {"MEMXFR_SETTINGS=" + ini}, std::chrono::seconds(15));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error data exchange\n");
  EXPECT_NE(r.err.find("nothing answers at " + where + " (port unreachable)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cable"), std::string::npos) << r.err;
}

}  // namespace
