// Whole transfers through the serial-port servers and relays users put in
// front of a register: ser2net's raw TCP and RFC 2217 accepters, sredird
// (started per connection by socat, as inetd would), an RFC 2217 server on
// pyserial's port manager, and a socat pseudo-terminal relay, each in front
// of the emulator's pseudo-terminal, on loopback only; and a relay killed in
// the middle of a read and started again. The
// programs are started and stopped by their process ids; a machine without
// them skips these tests (scripts/deps.sh installs them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "LinkTesting.h"
#include "Miscell.h"
#include "PortConfig.h"
#include "PosixPeers.h"
#include "Regist.h"
#include "ToolFixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The full path of a program found on PATH, or "".
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The first python3 on PATH that has pyserial's RFC 2217 module (a Python
// of the user's own may come before the system's), or "".
std::string PythonWithPyserial() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/python3";
      if (access(candidate.c_str(), X_OK) == 0 && RunProcess({candidate, "-c", "import serial.rfc2217"}).exitCode == 0) {
        return candidate;
      }
      start = end + 1;
    }
    return std::string();
  }();
  return found;
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Polls a condition until it holds or the time is up: readiness is seen,
// not guessed with a fixed sleep.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A helper program running in the background, its output in a log file;
// stopped by its process id when the object goes. It leads a process group
// of its own, so that what it starts (socat's sredird for each connection)
// is stopped with it, by the group's id.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& logPath) : Log(logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&Pid, args[0], &actions, &attributes, args.data(), environ) != 0) Pid = -1;
    Group = Pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Running() {
    if (Pid <= 0) return false;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) != Pid) return true;
    Pid = -1;
    return false;
  }

  // Asks the group to end, waits a few seconds for the helper, then kills
  // whatever of the group is left (sredird does not end on SIGTERM).
  void Stop() {
    if (Group <= 0) return;
    kill(-Group, SIGTERM);
    WaitFor([&] { return !Running(); }, 5s);
    kill(-Group, SIGKILL);
    if (Pid > 0) {
      int status = 0;
      waitpid(Pid, &status, 0);
      Pid = -1;
    }
    Group = -1;
  }

  std::string Output() const { return ReadFile(Log); }

 private:
  pid_t Pid = -1;
  pid_t Group = -1;  // the helper's process group, while it may have members
  std::string Log;
};

enum class Relay { Ser2netRawTcp, Ser2netRfc2217, SocatPty, Sredird, PyserialRfc2217 };

const char* RelayName(Relay r) {
  switch (r) {
    case Relay::Ser2netRawTcp: return "Ser2netRawTcp";
    case Relay::Ser2netRfc2217: return "Ser2netRfc2217";
    case Relay::SocatPty: return "SocatPty";
    case Relay::Sredird: return "Sredird";
    case Relay::PyserialRfc2217: return "PyserialRfc2217";
  }
  return "";
}

// Why the relay cannot run on this machine, or "" when it can.
std::string MissingRelay(Relay r) {
  const char* hint = " (scripts/deps.sh installs it)";
  switch (r) {
    case Relay::Ser2netRawTcp:
    case Relay::Ser2netRfc2217:
      return FindProgram("ser2net").empty() ? std::string("ser2net is not installed") + hint : "";
    case Relay::SocatPty: return FindProgram("socat").empty() ? std::string("socat is not installed") + hint : "";
    case Relay::Sredird:
      if (FindProgram("socat").empty()) return std::string("socat is not installed") + hint;
      return FindProgram("sredird").empty() && access("/usr/sbin/sredird", X_OK) != 0
                 ? std::string("sredird is not installed") + hint
                 : "";
    case Relay::PyserialRfc2217:
      return PythonWithPyserial().empty() ? std::string("python3 with pyserial (python3-serial) is not installed") + hint
                                          : "";
  }
  return "";
}
void PrintTo(Relay r, std::ostream* os) { *os << RelayName(r); }

class RemotePortTest : public ToolTest, public ::testing::WithParamInterface<Relay> {
 protected:
  // Puts the relay in front of the emulator's pseudo-terminal and points
  // Port at it; a network relay listens on port, or on a free one when it
  // is 0. False (with a failure recorded) when it does not come up.
  bool StartRelay(Relay relay, int port = 0) {
    switch (relay) {
      case Relay::Ser2netRawTcp: return StartSer2net(false, port);
      case Relay::Ser2netRfc2217: return StartSer2net(true, port);
      case Relay::SocatPty: return StartSocat();
      case Relay::Sredird: return StartSredird(port);
      case Relay::PyserialRfc2217: return StartPyserial(port);
    }
    return false;
  }

  // Waits for the helper to listen on port, then points Port at it.
  bool Listening(const char* name, int port, const std::string& scheme) {
    if (!WaitFor([&] { return Helper->Running() && CanConnect(port); })) {
      ADD_FAILURE() << name << " did not listen on 127.0.0.1:" << port << ": " << Helper->Output();
      return false;
    }
    RelayPort = port;
    Port = scheme + "127.0.0.1:" + std::to_string(port);
    return true;
  }

  // sredird serves one connection on its standard input and output, as
  // inetd starts it; socat plays inetd. The readiness probe's sredird must
  // have let go of the lock file before the tool's comes.
  bool StartSredird(int port) {
    if (port == 0) port = FreeLoopbackPort();
    const std::string exe = FindProgram("sredird").empty() ? "/usr/sbin/sredird" : FindProgram("sredird");
    const std::string lock = Dir.File("LCK..sredird");
    Helper = std::make_unique<Child>(
        std::vector<std::string>{FindProgram("socat"), "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                 "EXEC:" + exe + " 5 " + Srv->SlavePath() + " " + lock},
        Dir.File("sredird.log"));
    if (!Listening("socat with sredird", port, "rfc2217://")) return false;
    // socat starts the probe's sredird after the probe has gone: its lock
    // may not be there yet. Wait for it to come (unless it came and went
    // between two looks), then to go.
    WaitFor([&] { return FileExists(lock); }, 1s);
    return WaitFor([&] { return !FileExists(lock); });
  }

  bool StartPyserial(int port) {
    if (port == 0) port = FreeLoopbackPort();
    Helper = std::make_unique<Child>(
        std::vector<std::string>{PythonWithPyserial(), std::string(MEMXFR_TEST_SUPPORT_DIR) + "/rfc2217_server.py",
                                 Srv->SlavePath(), std::to_string(port)},
        Dir.File("pyserial.log"));
    return Listening("the pyserial RFC 2217 server", port, "rfc2217://");
  }

  // ser2net 4 with a configuration of its own; -n keeps it in the
  // foreground, -d sends its log to the log file, -u leaves the system's
  // lock folder alone. Nagle and the character delay keep their defaults:
  // the setting most servers run with. Over RFC 2217 the line starts at
  // 9600 baud, 7 data bits, even parity and 2 stop bits, none of which the
  // register speaks: the tool has to set it.
  bool StartSer2net(bool rfc2217, int port) {
    const std::string exe = FindProgram("ser2net");
    if (port == 0) port = FreeLoopbackPort();
    const std::string config = Dir.File("ser2net.yaml");
    WriteFile(config, "%YAML 1.1\n---\n"
                      "connection: &device\n"
                      "  accepter: " + std::string(rfc2217 ? "telnet(rfc2217)," : "") +
                          (Ser2netTuned ? "tcp(nodelay)," : "tcp,") + "127.0.0.1," + std::to_string(port) + "\n"
                      "  connector: serialdev," + Srv->SlavePath() + (rfc2217 ? ",9600e72" : ",115200n81") +
                          ",local\n"
                      "  options:\n"
                      "    kickolduser: true\n" +
                          (Ser2netTuned ? "    chardelay: false\n" : ""));
    Helper = std::make_unique<Child>(std::vector<std::string>{exe, "-n", "-d", "-u", "-c", config},
                                     Dir.File("ser2net.log"));
    // The readiness probe's connection is gone before the tool's comes;
    // kickolduser makes sure ser2net does not turn the tool away meanwhile.
    return Listening("ser2net", port, rfc2217 ? "rfc2217://" : "tcp://");
  }

  // socat relays between a pseudo-terminal of its own and the emulator's.
  bool StartSocat() {
    const std::string exe = FindProgram("socat");
    const std::string link = Dir.File("ttyRelay");
    Helper = std::make_unique<Child>(
        std::vector<std::string>{exe, "PTY,link=" + link + ",raw,echo=0", "OPEN:" + Srv->SlavePath() + ",raw,echo=0"},
        Dir.File("socat.log"));
    if (!WaitFor([&] { return Helper->Running() && FileExists(link); })) {
      ADD_FAILURE() << "socat made no pseudo-terminal: " << Helper->Output();
      return false;
    }
    Port = link;
    return true;
  }

  void TearDown() override {
    if (Helper) Helper->Stop();
    ToolTest::TearDown();
  }

  // Runs the tool through the relay. The relays are separate processes
  // (one in Python) that a loaded machine may hold up for longer than the
  // 100 ms the other tests give a byte; a clean line never waits it out.
  ProcessResult RunThrough(const std::string& mode, const std::string& nvr, const std::string& fram,
                           const std::string& settings = "") {
    const std::string ini = Dir.File("relay.ini");
    WriteFile(ini, "ReadTimeout = 1000\n" + settings);
    return RunProcess({MEMXFR_BINARY, Port, "115200", mode, nvr, fram}, {"MEMXFR_SETTINGS=" + ini},
                      std::chrono::seconds(120));
  }

  std::unique_ptr<Child> Helper;
  int RelayPort = 0;  // where a network relay listens
  // ser2net as recommended (no Nagle, no character delay) rather than with
  // its defaults: quicker, where the settings are not what is tested.
  bool Ser2netTuned = false;
};

TEST_P(RemotePortTest, FullReadAndFullWriteGiveTheDeviceImages) {
  const std::string missing = MissingRelay(GetParam());
  if (!missing.empty()) GTEST_SKIP() << missing;
  Start(600);  // a 32 KiB FRAM keeps the runs short; the path is the same
  ASSERT_TRUE(StartRelay(GetParam()));

  ProcessResult r = RunThrough("R", Dir.File("nvr.bin"), Dir.File("fram.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err << Helper->Output();
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(Requests(0x91).size(), 64u + 512u) << "a chunk was asked again";
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), AsString(Dev->Nvr()));
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")), AsString(Dev->Fram()));

  // Images unlike the device's, every byte value in them.
  std::string nvr(4096, '\0'), fram(32768, '\0');
  for (std::size_t i = 0; i < nvr.size(); ++i) nvr[i] = static_cast<char>(255 - i * 11);
  for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i * 29 + (i >> 9));
  ASSERT_NE(AsString(Dev->Fram()), fram);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  r = RunThrough("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err << Helper->Output();
  EXPECT_EQ(r.out, WriteRunText(32768));
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  EXPECT_EQ(AsString(Dev->Fram()), fram);
  // Every chunk went once: the relay lost or repeated nothing.
  EXPECT_EQ(Requests(0x97).size(), 64u + 512u);
}

INSTANTIATE_TEST_SUITE_P(Relays, RemotePortTest,
                         ::testing::Values(Relay::Ser2netRawTcp, Relay::Ser2netRfc2217, Relay::SocatPty,
                                           Relay::Sredird, Relay::PyserialRfc2217),
                         [](const auto& info) { return std::string(RelayName(info.param)); });

struct RestartRow {
  Relay relay;
  std::chrono::milliseconds down;  // from the kill to the new relay's start
};

class RelayRestartTest : public RemotePortTest {
 public:
  static std::vector<RestartRow> Rows() {
    return {{Relay::Ser2netRawTcp, 300ms}, {Relay::Ser2netRfc2217, 2000ms}};
  }

  // A read through ser2net over an earlier pair, the relay stopped in the
  // middle of the NVR; the read's thread goes on.
  std::thread ReadAndStopTheRelay(ProcessResult& r, const std::string& settings) {
    Ser2netTuned = true;
    Start(600);
    EXPECT_TRUE(StartRelay(Relay::Ser2netRawTcp));
    EXPECT_TRUE(WriteFile(Dir.File("nvr.bin"), "earlier NVR"));
    EXPECT_TRUE(WriteFile(Dir.File("fram.bin"), "earlier FRAM"));
    std::thread tool([this, &r, settings] {
      r = RunThrough("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), settings);
    });
    EXPECT_TRUE(WaitFor([&] { return Requests(0x91).size() >= 30; }));
    Helper->Stop();
    return tool;
  }
};

// A relay killed by its process id in the middle of a read and started
// again on the same port: the link waits for it within ReconnectTimeout,
// the read goes on with the chunk it was at, the images are whole, and the
// run says how often the connection was made again.
TEST_F(RelayRestartTest, ReadGoesOnAfterTheRelayIsKilledAndStartedAgain) {
  Ser2netTuned = true;
  for (const RestartRow& row : Rows()) {
    SCOPED_TRACE(RelayName(row.relay));
    const std::string missing = MissingRelay(row.relay);
    if (!missing.empty()) {
      std::cerr << "skipped " << RelayName(row.relay) << ": " << missing << "\n";
      continue;
    }
    Start(600);
    ASSERT_TRUE(StartRelay(row.relay));
    ProcessResult r;
    std::thread tool([&] { r = RunThrough("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), "ReconnectTimeout = 5\n"); });
    // In the middle of NVR: a chunk is on its way or about to be.
    EXPECT_TRUE(WaitFor([&] { return Requests(0x91).size() >= 30; }));
    Helper->Stop();
    std::this_thread::sleep_for(row.down);
    EXPECT_TRUE(StartRelay(row.relay, RelayPort));
    tool.join();
    EXPECT_EQ(r.exitCode, 0) << r.err << Helper->Output();
    EXPECT_EQ(r.out, ReadRunText(32768));
    EXPECT_NE(r.err.find("the connection was re-established "), std::string::npos) << r.err;
    // Reported once: the count at the end, not again on the way.
    EXPECT_EQ(r.err.find("re-established"), r.err.rfind("re-established")) << r.err;
    EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), AsString(Dev->Nvr()));
    EXPECT_EQ(ReadFile(Dir.File("fram.bin")), AsString(Dev->Fram()));
    Helper->Stop();
    Srv->Stop();
  }
}

// The relay is started again in front of another register (a swapped
// cable on the server): the read over the new connection goes on, but the
// chunks read before it are read afresh at the end, answer otherwise, and
// the run ends with exit status 1 naming the reconnection; the earlier pair
// of images stays as it was.
TEST_F(RelayRestartTest, RelayStartedAgainInFrontOfAnotherRegisterEndsTheReadAndKeepsThePair) {
  const std::string missing = MissingRelay(Relay::Ser2netRawTcp);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ProcessResult r;
  std::thread tool = ReadAndStopTheRelay(r, "ReconnectTimeout = 5\n");
  // The other register: the same size, another memory.
  const auto firstServer = std::move(Srv);
  const auto firstDevice = std::move(Dev);
  regemu::Options other;
  other.seed = 99;
  Start(600, Via::Pty, other);
  ASSERT_NE(Dev->Nvr(), firstDevice->Nvr());
  EXPECT_TRUE(StartRelay(Relay::Ser2netRawTcp, RelayPort));
  tool.join();
  firstServer->Stop();
  EXPECT_EQ(r.exitCode, 1) << r.err << Helper->Output();
  EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 20)), "Error data exchange\n") << r.out;
  // (How many times depends on who reaches the new relay first, the tool
  // or the readiness probe that ser2net's kickolduser may let in after it.)
  EXPECT_NE(r.err.find("in this run, and the device behind it now answers otherwise than before: NVR at offset 0 "
                       "was read before the reconnection and reads otherwise after it"),
            std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), "earlier NVR");
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")), "earlier FRAM");
}

// A relay killed for good in the middle of a read: the run fails, keeps
// the earlier pair, and says that the connection was lost, not that it was
// made again.
TEST_F(RelayRestartTest, RelayGoneForGoodIsSaidSoAndNotCountedAsReestablished) {
  const std::string missing = MissingRelay(Relay::Ser2netRawTcp);
  if (!missing.empty()) GTEST_SKIP() << missing;
  ProcessResult r;
  std::thread tool = ReadAndStopTheRelay(r, "ReconnectTimeout = 1\nChunkAttempts = 2\n");
  tool.join();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the connection was lost and could not be re-established"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("re-established 1 time"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), "earlier NVR");
}

// The line settings the link asks for over RFC 2217 reach the emulator's
// pseudo-terminal. ser2net puts the device back as it found it when the
// connection ends, so they are read while the link is open.
TEST_F(RemotePortTest, Ser2netRfc2217SetsTheDevicesLineToTheBaudRateAnd8N1) {
  if (FindProgram("ser2net").empty()) GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
  Start(600);
  ASSERT_TRUE(StartSer2net(true, 0));
  auto Reg = std::make_unique<TLinkTesting>();
  struct Shutdown {
    ~Shutdown() {
    }
  } shutdown;

  // Whether the settings took is seen on the device's side: on the slave
  // end that ser2net opened, which shares its settings with every opener.
  auto deviceLine = [&](termios& t) {
    const int fd = open(Srv->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    return ok;
  };
  for (const int baud : {57600, 19200}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(Reg->Open(ConfigFor(Port, baud))) << Reg->OpenError() << Helper->Output();
    // ser2net confirms the settings; a pseudo-terminal has no modem lines,
    // which the link does not wait for.
    EXPECT_EQ(Reg->OpenWarning(), "");
    termios t {};
    ASSERT_TRUE(deviceLine(t));
    EXPECT_EQ(cfgetospeed(&t), baud == 57600 ? B57600 : B19200);
    EXPECT_EQ(cfgetispeed(&t), cfgetospeed(&t));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // And the line carries an exchange.
    std::vector<std::string> p;
    p.push_back("2");
    EXPECT_TRUE(Reg->SendCommand(COMM_GetInfo, "", p)) << int(Reg->ErrNo);
    Reg->Close();
  }
}

}  // namespace
