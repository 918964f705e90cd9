// A USB-serial adapter that drops off the bus and comes back, through the
// whole program: the register's line is a pseudo-terminal that the
// emulator serves, reached by a link as /dev/serial/by-id names an adapter.
// Pulling the adapter closes the terminal (the tool's end hangs up, as a
// removed tty does) and takes the link away; plugging it back makes a new
// terminal and points the link at it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <thread>

#include "LinkTesting.h"
#include "Miscell.h"
#include "PortConfig.h"
#include "PosixPeers.h"
#include "Regist.h"
#include "ToolFixture.h"
#include "portlock_posix.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The id of this process's child running the program named comm, or 0:
// the runner does not hand it out, and the test signals it as an operator
// would.
pid_t ChildNamed(const std::string& comm) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ..."
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == comm) found = std::stoi(name);
  }
  closedir(proc);
  return found;
}

class AdapterTest : public ToolTest {
 protected:
  // The register behind its adapter; the tool is given the link's name.
  // The adapter's 1 ms of latency each way keeps a run long enough (about
  // 2 ms an exchange) for the test to pull the adapter in the middle of it
  // on a loaded machine.
  void Plug(int infoNumber = 600) {
    regemu::Options o;
    o.latencyMs = 1;
    Start(infoNumber, Via::Pty, o);
    Link = ById.File("usb-Vendor_Serial_Adapter_A1-if00-port0");
    ASSERT_EQ(symlink(Srv->SlavePath().c_str(), Link.c_str()), 0);
    Port = Link;
  }
  // The adapter drops off the bus: its terminal goes, and the link with it.
  void Unplug() {
    Srv.reset();
    unlink(Link.c_str());
  }
  // An adapter comes back with the given register behind it, under a new
  // terminal that the link follows.
  void PlugBack(regemu::Device& device) {
    Srv = regemu::Server::StartPty(device);
    EXPECT_EQ(symlink(Srv->SlavePath().c_str(), Link.c_str()), 0);
  }

  // Runs the tool in a thread; once `requests` of the command have reached
  // the register, the adapter is pulled, and after `down` it comes back
  // with `back` behind it (none: it never does).
  ProcessResult RunAndReplug(const std::string& mode, const std::string& nvr, const std::string& fram,
                             const std::string& settings, uint8_t command, std::size_t requests,
                             regemu::Device* back, std::chrono::milliseconds down = 1000ms) {
    ProcessResult r;
    std::thread tool([&] { r = RunTool(mode, nvr, fram, settings); });
    EXPECT_TRUE(WaitFor([&] { return Requests(command).size() >= requests; }));
    Unplug();
    std::this_thread::sleep_for(down);
    if (back) PlugBack(*back);
    tool.join();
    return r;
  }

  // The reconnections the run's record counts.
  double RecordedReconnections() const {
    const std::vector<json::Value> lines = ReportLines();
    if (lines.empty()) return -1;
    return lines.back()["counts"]["reconnections"].number;
  }

  TempDir ById;
  std::string Link;
};

// A backup whose adapter drops off in the middle of the NVR and comes back
// a second later: the port is opened again by the name given, the read goes
// on, the images are whole, and the run says so and counts it.
TEST_F(AdapterTest, BackupGoesOnWhenTheAdapterComesBack) {
  Plug();
  const ProcessResult r = RunAndReplug("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), "ReconnectTimeout = 5\n",
                                       0x91, 30, Dev.get());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_NE(r.err.find("the port was opened again 1 time\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("re-established"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), AsString(Dev->Nvr()));
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")), AsString(Dev->Fram()));
  EXPECT_EQ(RecordedReconnections(), 1);
}

// A restore, without and with its undo pair, whose adapter drops off in
// the middle of the writes and comes back: every chunk lands, and the
// writes made before the reopening are read back over the new port.
TEST_F(AdapterTest, RestoreGoesOnWhenTheAdapterComesBackWithAndWithoutUndo) {
  for (const char* undo : {"Undo = no\n", "Undo = yes\n"}) {
    SCOPED_TRACE(undo);
    Plug();
    std::string nvr(4096, '\0'), fram(32768, '\0');
    for (std::size_t i = 0; i < nvr.size(); ++i) nvr[i] = static_cast<char>(255 - i * 7);
    for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i * 13 + (i >> 8));
    ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
    ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
    const std::size_t readsBefore = Requests(0x91).size();
    const ProcessResult r = RunAndReplug("W", Dir.File("n.bin"), Dir.File("f.bin"),
                                         std::string("ReconnectTimeout = 5\n") + undo, 0x97, 30, Dev.get());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 10)), "Finished.\n") << r.out;
    EXPECT_NE(r.err.find("the port was opened again 1 time\n"), std::string::npos) << r.err;
    EXPECT_EQ(AsString(Dev->Nvr()), nvr);
    EXPECT_EQ(AsString(Dev->Fram()), fram);
    EXPECT_GT(Requests(0x91).size(), readsBefore) << "nothing written before the reopening was read back";
    EXPECT_EQ(RecordedReconnections(), 1);
    Unplug();
    for (const char* name : {"n.bin", "f.bin"}) unlink(Dir.File(name).c_str());
  }
}

// An adapter that never comes back: the run ends within the budget and a
// few attempts, says that the port went away and was not opened again,
// and a backup keeps the earlier pair; a restore says what the device holds.
TEST_F(AdapterTest, AdapterThatNeverComesBackEndsTheRunBoundedAndHonest) {
  const std::string settings = "ReconnectTimeout = 1\nChunkAttempts = 2\n";
  Plug();
  ASSERT_TRUE(WriteFile(Dir.File("nvr.bin"), "earlier NVR"));
  ASSERT_TRUE(WriteFile(Dir.File("fram.bin"), "earlier FRAM"));
  ProcessResult r = RunAndReplug("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), settings, 0x91, 30, nullptr, 0ms);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(r.seconds, 20) << "the budget is 1 s";
  EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 20)), "Error data exchange\n") << r.out;
  EXPECT_NE(r.err.find("the port could not be opened again within 1 s (ReconnectTimeout): cannot open: No such "
                       "file or directory"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the port went away and could not be opened again"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), "earlier NVR");
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")), "earlier FRAM");
  EXPECT_EQ(RecordedReconnections(), 0);

  // A restore that loses its adapter part of the way through.
  Plug();
  std::string nvr(4096, '\x5A'), fram(32768, '\xA5');
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  r = RunAndReplug("W", Dir.File("n.bin"), Dir.File("f.bin"), settings + "Undo = no\n", 0x97, 30, nullptr, 0ms);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_LT(r.seconds, 20);
  // (How far it got depends on how soon the adapter was pulled.)
  EXPECT_NE(r.err.find(" restored up to byte "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the device holds a mix of the image and its earlier memory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the port went away and could not be opened again"), std::string::npos) << r.err;
}

// Another register comes back behind the adapter: the chunks read before
// are read afresh over the new port, answer otherwise, and the run ends
// with exit status 1 naming the reopening; the earlier pair stays.
TEST_F(AdapterTest, AnotherRegisterBehindTheAdapterEndsTheBackupAndKeepsThePair) {
  Plug();
  ASSERT_TRUE(WriteFile(Dir.File("nvr.bin"), "earlier NVR"));
  ASSERT_TRUE(WriteFile(Dir.File("fram.bin"), "earlier FRAM"));
  regemu::Options o;
  o.infoNumber = 600;
  o.seed = 99;
  regemu::Device other(o);
  ASSERT_NE(other.Nvr(), Dev->Nvr());
  const ProcessResult r =
      RunAndReplug("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), "ReconnectTimeout = 5\n", 0x91, 30, &other);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 20)), "Error data exchange\n") << r.out;
  EXPECT_NE(r.err.find("The port was opened again 1 time in this run, and the device behind it now answers "
                       "otherwise than before: NVR at offset 0 was read before the reopening and reads otherwise "
                       "after it"),
            std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), "earlier NVR");
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")), "earlier FRAM");
  Srv.reset();  // it serves `other`, which goes first
}

// The adapter comes back, but another program has taken its port by the
// advisory lock first: the reopening is refused, and the holder is named,
// as the first open names it.
TEST_F(AdapterTest, APortTakenByAnotherProgramWhileAwayNamesItsHolder) {
  Plug();
  ProcessResult r;
  std::thread tool([&] {
    r = RunTool("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), "ReconnectTimeout = 1\nChunkAttempts = 2\n");
  });
  EXPECT_TRUE(WaitFor([&] { return Requests(0x91).size() >= 30; }));
  Unplug();
  Srv = regemu::Server::StartPty(*Dev);
  const int held = open(Srv->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(held, 0);
  EXPECT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(symlink(Srv->SlavePath().c_str(), Link.c_str()), 0);
  tool.join();
  close(held);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("could not be opened again within 1 s (ReconnectTimeout): in use by another program"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("It is held by process " + std::to_string(getpid()) + " ("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("the cable is broken"), std::string::npos) << r.err;
}

// Ctrl-C while the tool waits for the adapter: with 30 s of budget left,
// the run ends at once with the interruption's status, and the earlier
// pair stays.
TEST_F(AdapterTest, InterruptionWhileWaitingForTheAdapterEndsTheRunAtOnce) {
  Plug();
  ASSERT_TRUE(WriteFile(Dir.File("nvr.bin"), "earlier NVR"));
  ProcessResult r;
  std::thread tool([&] { r = RunTool("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), "ReconnectTimeout = 30\n"); });
  EXPECT_TRUE(WaitFor([&] { return Requests(0x91).size() >= 30; }));
  Unplug();
  std::this_thread::sleep_for(500ms);  // well into the waiting
  const pid_t pid = ChildNamed("memxfr");
  EXPECT_GT(pid, 0) << "the tool's process was not found";
  const auto asked = std::chrono::steady_clock::now();
  if (pid > 0) kill(pid, SIGINT);
  tool.join();
  const auto took = std::chrono::steady_clock::now() - asked;
  // The budget is 30 s: a reopening that did not stop would take that.
  EXPECT_LT(took, 10s) << "the reopening did not stop for the interruption";
  EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("Interrupted (SIGINT)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), "earlier NVR");
}

// The link in this process, its lock files in a folder of the test's: the
// port opened again holds what the first open held, on the new terminal.
class AdapterLink : public AdapterTest {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    setenv("MEMXFR_LOCK_DIRS", Locks.Path().c_str(), 1);
    Reg = std::make_unique<TLinkTesting>();
  }
  void TearDown() override {
    Reg.reset();
    unsetenv("MEMXFR_LOCK_DIRS");
    AdapterTest::TearDown();
  }
  bool AskInfo() {
    std::vector<std::string> p;
    p.push_back("2");
    return Reg->SendCommandPrim(COMM_GetInfo, "", p);
  }
  TempDir Locks;
};

TEST_F(AdapterLink, ThePortOpenedAgainHasItsLockExclusiveUseAndLineSettings) {
  Plug();
  TLinkConfig config = ConfigFor(Link, 115200);
  config.ReadTO = 100;
  config.ReconnectTimeout = 5;
  ASSERT_TRUE(Reg->Open(config)) << Reg->OpenError();
  ASSERT_TRUE(AskInfo());
  const std::string firstLock = Locks.File(UucpLockName(Srv->SlavePath()));
  ASSERT_TRUE(FileExists(firstLock));

  Unplug();
  // The kernel hands out the lowest free terminal number: a terminal of the
  // test's own, made first, takes the old one if it is free already, so
  // that the adapter comes back under another name, as a USB tty does.
  int holdMaster = -1, holdSlave = -1;
  std::string held;
  std::thread back([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(OpenRawPty(holdMaster, holdSlave, held));
    PlugBack(*Dev);
  });
  EXPECT_FALSE(AskInfo()) << "the answer was lost with the adapter";
  back.join();
  EXPECT_EQ(Reg->Reconnections(), 0) << "counted once an answer comes over the new port";
  ASSERT_TRUE(AskInfo()) << Reg->LineTrouble();
  EXPECT_EQ(Reg->Reconnections(), 1);

  const std::string slave = Srv->SlavePath();
  if (Locks.File(UucpLockName(slave)) != firstLock) {
    EXPECT_FALSE(FileExists(firstLock)) << "the lock of the terminal that went away was left";
  } else {
    // Another process took the number meanwhile: the lock is the new one's.
    std::cerr << "not checked: the adapter came back under its old name " << slave
              << ", so the old lock cannot be told apart from the new one\n";
  }
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(ReadFile(Locks.File(UucpLockName(slave))), ours) << "no lock under the new terminal's name";
  // Opening the terminal again is refused (exclusive use) unless this test
  // runs as root, which the flag does not stop: then the flag is read.
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    EXPECT_EQ(errno, EBUSY);
  } else {
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the port opened again is not held exclusively";
    termios t {};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u) << "not raw";
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    close(fd);
  }
  Reg->Close();
  EXPECT_FALSE(FileExists(Locks.File(UucpLockName(slave))));
  close(holdMaster);
  close(holdSlave);
}

}  // namespace
