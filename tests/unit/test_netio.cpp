// The socket seam, with nothing but loopback: address parsing, and how a
// receive with nothing to deliver and a refused connection come out.
#include <gtest/gtest.h>

#include <chrono>

#include "NetSocket.h"

namespace {

TEST(NetIo, ParsesOnlyDottedDecimalIPv4) {
  enum class Outcome { Read, Refused };
  struct Row {
    const char* text;
    Outcome outcome;
    uint32_t addr = 0;
  };
  using enum Outcome;
  const Row rows[] = {
      {.text = "127.0.0.1", .outcome = Read, .addr = 0x7F000001},
      {.text = "0.0.0.0", .outcome = Read, .addr = 0},
      {.text = "255.255.255.255", .outcome = Read, .addr = 0xFFFFFFFF},
      {.text = "192.168.10.200", .outcome = Read, .addr = 0xC0A80AC8},
      {.text = "256.0.0.1", .outcome = Refused},
      {.text = "1.2.3", .outcome = Refused},
      {.text = "1.2.3.4.5", .outcome = Refused},
      {.text = "1.2.3.", .outcome = Refused},
      {.text = ".1.2.3", .outcome = Refused},
      {.text = "localhost", .outcome = Refused},
      {.text = "", .outcome = Refused},
      {.text = "1.2.3.4 ", .outcome = Refused},
      {.text = "0x7f.0.0.1", .outcome = Refused},
      {.text = "1..2.3", .outcome = Refused},
      {.text = "1234.1.1.1", .outcome = Refused},
  };
  for (const Row& r : rows) {
    uint32_t addr = 0xDEADBEEF;
    EXPECT_EQ(netio::ParseIPv4(r.text, addr), r.outcome == Read) << r.text;
    if (r.outcome == Read) {
      EXPECT_EQ(addr, r.addr) << r.text;
    }
  }
}

class NetIoSockets : public ::testing::Test {
 protected:
  void SetUp() override { netio::Startup(); }
  void TearDown() override {
    netio::CloseSocket(S);
    netio::Cleanup();
  }
  netio::SocketHandle S = netio::kNoSocket;
};

// The link counts on a receive time-out being told apart from a failure
// (WSAETIMEDOUT on Windows, EAGAIN on POSIX).
TEST_F(NetIoSockets, ReceiveWithNothingComingTimesOut) {
  S = netio::OpenSocket(true);
  ASSERT_NE(S, netio::kNoSocket);
  ASSERT_TRUE(netio::SetRecvTimeout(S, 200));
  ASSERT_TRUE(netio::SetSendTimeout(S, 1000));
  // Connecting a datagram socket binds it, so that it can receive.
  ASSERT_TRUE(netio::Connect(S, 0x7F000001, 9));
  uint8_t buf[16];
  int count = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(netio::Recv(S, buf, sizeof buf, count), netio::RecvStatus::TimedOut);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(count, 0);
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 5000);
}

TEST_F(NetIoSockets, RefusedConnectionFailsWithAReason) {
  S = netio::OpenSocket(false);
  ASSERT_NE(S, netio::kNoSocket);
  ASSERT_TRUE(netio::SetSendTimeout(S, 1000));
  EXPECT_FALSE(netio::Connect(S, 0x7F000001, 1));  // port 1: nobody listens on loopback
  EXPECT_FALSE(netio::LastErrorText().empty());
}

}  // namespace
