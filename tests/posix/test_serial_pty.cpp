// The serial transport on a pseudo-terminal: settings, exclusivity, raw bytes.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Miscell.h"
#include "Regist.h"

namespace {

class PtyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistStartup();
    MiscellStartup({}, "memxfr-test");
    char name[256];
    termios raw {};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&Master, &Slave, name, &raw, nullptr), 0);
    SlavePath = name;
  }
  void TearDown() override {
    MiscellShutdown();
    RegistShutdown();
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
  struct Row {
    int32_t baud;
    speed_t speed;
    bool cts;
  };
  for (const Row& row : {Row{9600, B9600, false}, Row{19200, B19200, true}, Row{57600, B57600, false},
                         Row{115200, B115200, true}}) {
    ASSERT_TRUE(Registrator->Open(SlavePath, row.baud, row.cts, false)) << row.baud;
    const termios t = SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ(cfgetispeed(&t), row.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(static_cast<bool>(t.c_cflag & CRTSCTS), row.cts);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);
    std::string port;
    int32_t baud = 0;
    bool cts = !row.cts, log = true;
    Registrator->GetCOMPortInfo(port, baud, cts, log);
    EXPECT_EQ(port, SlavePath);
    EXPECT_EQ(baud, row.baud);
    EXPECT_EQ(cts, row.cts);
    EXPECT_FALSE(log);
    Registrator->Close();
    Registrator->Close();  // repeatable
  }
}

TEST_F(PtyLink, SecondOpenerIsRefusedAndOpenTwiceKeepsThePort) {
  ASSERT_TRUE(Registrator->Open(SlavePath, 9600, false, false));
  const uintptr_t handle = Registrator->COMHnd();
  EXPECT_TRUE(Registrator->Open(SlavePath, 19200, false, false));  // already open: unchanged
  EXPECT_EQ(Registrator->COMHnd(), handle);
  EXPECT_EQ(Registrator->BaudRate, 9600);

  // Another process cannot have it while we hold it.
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  if (child == 0) {
    TRegistrator other;
    const char verdict = other.Open(SlavePath, 9600, false, false) ? 'y' : 'n';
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
  Registrator->Close();
  TRegistrator again;
  EXPECT_TRUE(again.Open(SlavePath, 9600, false, false));
}

TEST_F(PtyLink, ControlBytesPassUntouchedBothWays) {
  ASSERT_TRUE(Registrator->Open(SlavePath, 115200, false, false));
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(Registrator->SendString(all));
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
  while (back.size() < all.size() && Registrator->GetByte(b)) back += static_cast<char>(b);
  EXPECT_EQ(back, all);
}

TEST_F(PtyLink, ReadTimesOutAndWaitingCountsQueuedBytes) {
  ReadTO = 50;
  ASSERT_TRUE(Registrator->Open(SlavePath, 9600, false, false));
  uint8_t b = 0;
  EXPECT_EQ(Registrator->ReadOneByte(b), 0);
  ASSERT_EQ(write(Master, "\x01\x02\x05", 3), 3);
  usleep(200000);  // the pty hands written bytes over asynchronously; give a loaded machine time
  // The stale bytes are drained before the next request, and an ENQ among
  // the last of them is answered with NAK.
  TParamList p;
  EXPECT_FALSE(Registrator->SendCommandPrim(COMM_GetState, "", p));
  char buf[64];
  const ssize_t n = read(Master, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf[0], '\x15');
  ReadTO = kDefaultReadTO;
}

TEST_F(PtyLink, ClosedLinkSendsNothingAndCannotRead) {
  EXPECT_TRUE(Registrator->SendString("abc"));
  const uint8_t data[] = {1, 2, 3};
  EXPECT_TRUE(Registrator->SendBuffer(data, 3));
  uint8_t b = 0;
  EXPECT_FALSE(Registrator->GetByte(b));
}

}  // namespace
