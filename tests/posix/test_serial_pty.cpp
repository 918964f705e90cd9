// The serial transport on a pseudo-terminal: settings, modem lines,
// exclusivity, raw bytes.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "LinkTesting.h"
#include "Console.h"
#include "Miscell.h"
#include "PortConfig.h"
#include "PosixPeers.h"
#include "Process.h"
#include "Regist.h"
#include "serial_posix.h"

namespace {

class PtyLink : public ::testing::Test {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    Reg = std::make_unique<TLinkTesting>();
    ASSERT_TRUE(OpenRawPty(Master, Slave, SlavePath));
  }
  void TearDown() override {
    Reg.reset();
    close(Master);
    close(Slave);
  }
  termios SlaveSettings() const {
    termios t {};
    tcgetattr(Slave, &t);
    return t;
  }
  int Master = -1, Slave = -1;
  std::string SlavePath;
};

TEST_F(PtyLink, OpenAppliesRaw8N1BaudAndFlowControl) {
  enum class Flow { None, Cts };  // hardware flow control asked for at the open
  struct Row {
    int32_t baud;
    speed_t speed;
    Flow flow;
  };
  const Row rows[] = {
      {.baud = 9600, .speed = B9600, .flow = Flow::None},
      {.baud = 19200, .speed = B19200, .flow = Flow::Cts},
      {.baud = 57600, .speed = B57600, .flow = Flow::None},
      {.baud = 115200, .speed = B115200, .flow = Flow::Cts},
  };
  for (const Row& row : rows) {
    const bool withCts = row.flow == Flow::Cts;
    TLinkConfig config = ConfigFor(SlavePath, row.baud);
    config.Cts = withCts;
    ASSERT_TRUE(Reg->Open(config)) << row.baud;
    const termios t = SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ(cfgetispeed(&t), row.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(static_cast<bool>(t.c_cflag & CRTSCTS), withCts);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(t.c_cflag & HUPCL);  // DTR and RTS fall when the port is given back
    std::string port;
    int32_t baud = 0;
    bool cts = !withCts, log = true;
    Reg->GetCOMPortInfo(port, baud, cts, log);
    EXPECT_EQ(port, SlavePath);
    EXPECT_EQ(baud, row.baud);
    EXPECT_EQ(cts, withCts);
    EXPECT_FALSE(log);
    Reg->Close();
    Reg->Close();  // repeatable
  }
}

TEST_F(PtyLink, SecondOpenerIsRefusedAndOpenTwiceKeepsThePort) {
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath)));
  const uintptr_t handle = Reg->COMHnd();
  EXPECT_TRUE(Reg->Open(ConfigFor(SlavePath)));  // the same again: unchanged
  EXPECT_EQ(Reg->COMHnd(), handle);
  EXPECT_FALSE(Reg->Open(ConfigFor(SlavePath, 19200)));  // another baud rate: refused, unchanged
  EXPECT_EQ(Reg->COMHnd(), handle);
  const termios kept = SlaveSettings();
  EXPECT_EQ(cfgetospeed(&kept), static_cast<speed_t>(B9600));

  // Another process cannot have it while we hold it.
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  if (child == 0) {
    TRegistrator other;
    const char verdict = other.Open(ConfigFor(SlavePath)) ? 'y' : 'n';
    (void)!write(toParent[1], &verdict, 1);
    _exit(0);
  }
  char verdict = '?';
  ASSERT_EQ(read(toParent[0], &verdict, 1), 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(verdict, 'n');
  close(toParent[0]);
  close(toParent[1]);

  // Once closed, it can be had again.
  Reg->Close();
  TRegistrator again;
  EXPECT_TRUE(again.Open(ConfigFor(SlavePath)));
}

// What the modem-line step asked for, and what the port's settings were
// at that moment: the step must come after the last settings change.
struct ModemCallRecord {
  int calls = 0;
  unsigned long request = 0;
  int bits = 0;
  speed_t speedAtCall = 0;
  int answer = 0;  // error number handed back; -1: pass on to the real call
};
ModemCallRecord Recorded;

int RecordModemCall(int fd, unsigned long request, int* bits) {
  ++Recorded.calls;
  Recorded.request = request;
  Recorded.bits = *bits;
  termios t {};
  if (tcgetattr(fd, &t) == 0) Recorded.speedAtCall = cfgetospeed(&t);
  return Recorded.answer < 0 ? ModemLinesIoctl(fd, request, bits) : Recorded.answer;
}

TEST(ModemLines, DtrOffAndRtsOffUnlessFlowControlledAndNoLinesIsFine) {
  enum class Flow { None, Cts };  // hardware flow control keeps RTS up
  enum class Outcome { Lowered, Refused };
  struct Row {
    const char* name;
    Flow flow;
    int answer;  // what the ioctl returns
    Outcome outcome;
    int bits;
    std::string reason;
  };
  const Row rows[] = {
      {.name = "both lowered", .flow = Flow::None, .answer = 0, .outcome = Outcome::Lowered,
       .bits = TIOCM_DTR | TIOCM_RTS, .reason = ""},
      {.name = "RTS kept for flow control", .flow = Flow::Cts, .answer = 0, .outcome = Outcome::Lowered,
       .bits = TIOCM_DTR, .reason = ""},
      {.name = "no modem lines (pty)", .flow = Flow::None, .answer = ENOTTY, .outcome = Outcome::Lowered,
       .bits = TIOCM_DTR | TIOCM_RTS, .reason = ""},
      {.name = "driver without the request", .flow = Flow::Cts, .answer = EINVAL, .outcome = Outcome::Lowered,
       .bits = TIOCM_DTR, .reason = ""},
      {.name = "refused", .flow = Flow::None, .answer = EIO, .outcome = Outcome::Refused, .bits = TIOCM_DTR | TIOCM_RTS,
       .reason = std::string("cannot lower DTR and RTS: ") + std::strerror(EIO)},
      {.name = "refused, flow control", .flow = Flow::Cts, .answer = EPERM, .outcome = Outcome::Refused,
       .bits = TIOCM_DTR,
       .reason = std::string("cannot lower DTR: ") + std::strerror(EPERM)},
  };
  for (const Row& row : rows) {
    Recorded = {.answer = row.answer};
    std::string reason;
    EXPECT_EQ(LowerModemLines(7, row.flow == Flow::Cts, RecordModemCall, reason), row.outcome == Outcome::Lowered)
        << row.name;
    EXPECT_EQ(Recorded.calls, 1) << row.name;
    EXPECT_EQ(Recorded.request, static_cast<unsigned long>(TIOCMBIC)) << row.name;
    EXPECT_EQ(Recorded.bits, row.bits) << row.name;
    EXPECT_EQ(reason, row.reason) << row.name;
  }
}

TEST_F(PtyLink, OpenLowersTheModemLinesAfterTheSettings) {
  const auto PtyOptions = [this](int32_t baud, bool cts) {
    TLinkConfig config = ConfigFor(SlavePath, baud);
    config.Cts = cts;
    config.ReadTO = 50;
    return config;
  };
  // The real call on a pty: it has no modem lines, and opening still works.
  Recorded = {.answer = -1};
  auto port = CreatePosixSerialPort(RecordModemCall);
  ASSERT_TRUE(port->Open(PtyOptions(19200, false), SteadyClock())) << port->ErrorText();
  EXPECT_EQ(Recorded.calls, 1);
  EXPECT_EQ(Recorded.request, static_cast<unsigned long>(TIOCMBIC));
  EXPECT_EQ(Recorded.bits, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(Recorded.speedAtCall, static_cast<speed_t>(B19200));
  port->Close();

  Recorded = {.answer = -1};
  ASSERT_TRUE(port->Open(PtyOptions(9600, true), SteadyClock())) << port->ErrorText();
  EXPECT_EQ(Recorded.bits, TIOCM_DTR);
  EXPECT_EQ(Recorded.speedAtCall, static_cast<speed_t>(B9600));
  port->Close();

  // A port that refuses is not kept half-open: the reason is given and the
  // port can be had again.
  Recorded = {.answer = EIO};
  EXPECT_FALSE(port->Open(PtyOptions(9600, false), SteadyClock()));
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->ErrorText(), std::string("cannot lower DTR and RTS: ") + std::strerror(EIO));
  Recorded = {.answer = 0};
  EXPECT_TRUE(port->Open(PtyOptions(9600, false), SteadyClock())) << port->ErrorText();
}

// Another program's advisory lock on the port, as serial programs take it.
class PortLock {
 public:
  explicit PortLock(const std::string& path) : Fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~PortLock() {
    if (Fd >= 0) close(Fd);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  bool Lock() { return Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) == 0; }
  void Unlock() { flock(Fd, LOCK_UN); }

 private:
  int Fd;
};

const char kInUse[] = "in use by another program";

TEST_F(PtyLink, PortLockedByAnotherProgramIsRefusedUntilReleased) {
  PortLock other(SlavePath);
  ASSERT_TRUE(other.Lock());
  EXPECT_FALSE(Reg->Open(ConfigFor(SlavePath)));
  EXPECT_NE(Reg->OpenError().find(kInUse), std::string::npos) << Reg->OpenError();
  EXPECT_EQ(Reg->COMHnd(), TLinkTesting::kInvalidHandle);

  // The tool's usual line on standard output, the reason on standard error.
  TempDir dir;
  WriteFile(dir.File("empty.ini"), "");  // the defaults, whatever lies next to the program
  const ProcessResult r = RunProcess({MEMXFR_BINARY, SlavePath, "9600", "R", dir.File("n"), dir.File("f")},
                                     {"MEMXFR_SETTINGS=" + dir.File("empty.ini")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error port <" + SlavePath + ">opening.\n");
  EXPECT_NE(r.err.find(kInUse), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir.File("n")));

  other.Unlock();
  EXPECT_TRUE(Reg->Open(ConfigFor(SlavePath))) << Reg->OpenError();
  // and now the port holds the lock itself
  EXPECT_FALSE(other.Lock());
}

TEST_F(PtyLink, TwoLinksInOneProgramCannotShareThePort) {
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath)));
  TRegistrator second;
  EXPECT_FALSE(second.Open(ConfigFor(SlavePath)));
  EXPECT_NE(second.OpenError().find(kInUse), std::string::npos) << second.OpenError();
  Reg->Close();
  EXPECT_TRUE(second.Open(ConfigFor(SlavePath))) << second.OpenError();
}

// The console decision on a terminal; files and the null device are in
// the portable unit tests.
TEST_F(PtyLink, TerminalCountsAsAConsole) {
  std::FILE* terminal = fdopen(dup(Slave), "w");
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(IsConsole(terminal));
  std::fclose(terminal);
}

TEST_F(PtyLink, ControlBytesPassUntouchedBothWays) {
  ASSERT_TRUE(Reg->Open(ConfigFor(SlavePath, 115200)));
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(Reg->SendString(all));
  std::string got;
  char buf[512];
  while (got.size() < all.size()) {
    const ssize_t n = read(Master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, all);

  ASSERT_EQ(write(Master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  std::string back;
  uint8_t b = 0;
  while (back.size() < all.size() && Reg->GetByte(b)) back += static_cast<char>(b);
  EXPECT_EQ(back, all);
}

TEST_F(PtyLink, ReadTimesOutAndWaitingCountsQueuedBytes) {
  // The read time-out comes with the configuration.
  TLinkConfig config = ConfigFor(SlavePath);
  // Longer than the built-in 500 ms, so that a wait that ignored it ends
  // too soon: a lower bound, which no load on the machine can break.
  config.ReadTO = 1000;
  ASSERT_TRUE(Reg->Open(config));
  uint8_t b = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Reg->ReadOneByte(b), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "not the built-in 500 ms";
  ASSERT_EQ(write(Master, "\x01\x02\x05", 3), 3);
  // The pty hands written bytes over asynchronously: wait until all three
  // are there to be drained, however slow the machine (a minute only
  // guards against a hang).
  const int fd = static_cast<int>(Reg->COMHnd());
  int queued = 0;
  for (int tries = 0; tries < 6000 && queued < 3; ++tries) {
    if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
    if (queued < 3) usleep(10000);
  }
  ASSERT_EQ(queued, 3);
  // The stale bytes are drained before the next request, and an ENQ among
  // the last of them is answered with NAK.
  std::vector<std::string> p;
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetState, "", p));
  char buf[64];
  const ssize_t n = read(Master, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf[0], '\x15');
}

TEST_F(PtyLink, ClosedLinkSendsNothingAndCannotRead) {
  EXPECT_TRUE(Reg->SendString("abc"));
  const uint8_t data[] = {1, 2, 3};
  EXPECT_TRUE(Reg->SendBuffer(data, 3));
  uint8_t b = 0;
  EXPECT_FALSE(Reg->GetByte(b));
}

}  // namespace
