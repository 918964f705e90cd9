// The socket seam, with nothing but loopback: address parsing, the
// resolver's numeric forms and errors, the comparison of a reply's sender
// with the peer, and how a receive with nothing to deliver and a refused
// connection come out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NetSystem.h"
#include "Transport.h"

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
      {.text = "10.0.0.1", .outcome = Read, .addr = 0x0A000001},  // the parts in order, not reversed
      {.text = "256.0.0.1", .outcome = Refused},
      {.text = "1.2.3", .outcome = Refused},
      {.text = "1.2", .outcome = Refused},  // a short form some readers take as 1.0.0.2
      {.text = "1.2.3.4.5", .outcome = Refused},
      {.text = "1.2.3.", .outcome = Refused},
      {.text = ".1.2.3", .outcome = Refused},
      {.text = "localhost", .outcome = Refused},
      {.text = "", .outcome = Refused},
      {.text = "1.2.3.4 ", .outcome = Refused},
      {.text = " 1.2.3.4", .outcome = Refused},
      {.text = "0x7f.0.0.1", .outcome = Refused},
      {.text = "1..2.3", .outcome = Refused},
      {.text = "1234.1.1.1", .outcome = Refused},
      {.text = "1.2.3.1234", .outcome = Refused},
      // A leading zero is octal to some readers: 010 would be 8.
      {.text = "010.0.0.1", .outcome = Refused},
      {.text = "1.2.3.04", .outcome = Refused},
      {.text = "1.2.3.-4", .outcome = Refused},
  };
  for (const Row& r : rows) {
    uint32_t addr = 0xDEADBEEF;
    EXPECT_EQ(netio::ParseIPv4(r.text, addr), r.outcome == Read) << r.text;
    EXPECT_EQ(addr, r.outcome == Read ? r.addr : 0xDEADBEEF) << r.text;
  }
}

// The first address Resolve gives for a host that must resolve.
netio::TSockAddr AddressOf(const std::string& host, uint16_t port) {
  std::vector<netio::TSockAddr> found;
  std::string reason;
  EXPECT_TRUE(netio::Resolve(host, port, true, found, reason)) << host << ": " << reason;
  return found.empty() ? netio::TSockAddr {} : found.front();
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
  S = netio::OpenSocketFor(true, AddressOf("127.0.0.1", 9));
  ASSERT_NE(S, netio::kNoSocket);
  ASSERT_TRUE(netio::SetRecvTimeout(S, 200));
  ASSERT_TRUE(netio::SetSendTimeout(S, 1000));
  // Connecting a datagram socket binds it, so that it can receive.
  ASSERT_TRUE(netio::ConnectTo(S, AddressOf("127.0.0.1", 9), 0));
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

uint16_t PortOf(const netio::TSockAddr& a) {
  const sockaddr_storage ss = netio::Storage(a);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

// A dotted quad and an IPv6 address are taken without a lookup; the other
// numeric forms the system would read ("127.1", hex, octal, one number)
// are refused, so that a typing slip never reaches an address nobody meant.
TEST_F(NetIoSockets, ResolverTakesDottedQuadsAndIPv6AndRefusesOtherNumericForms) {
  enum class Got { IPv4, IPv6, NotDotted };
  struct Row {
    const char* host;
    Got got;
    uint32_t v4 = 0;
  };
  const Row rows[] = {
      {.host = "127.0.0.1", .got = Got::IPv4, .v4 = 0x7F000001},
      {.host = "10.0.0.1", .got = Got::IPv4, .v4 = 0x0A000001},
      {.host = "::1", .got = Got::IPv6},
      {.host = "::ffff:127.0.0.1", .got = Got::IPv6},
      {.host = "127.1", .got = Got::NotDotted},
      {.host = "0x7f.0.0.1", .got = Got::NotDotted},
      {.host = "0177.0.0.1", .got = Got::NotDotted},
      {.host = "2130706433", .got = Got::NotDotted},
  };
  for (const Row& r : rows) {
    for (const bool udp : {true, false}) {
      std::vector<netio::TSockAddr> found(2);  // stale entries must go
      std::string reason;
      const bool ok = netio::Resolve(r.host, 5000, udp, found, reason);
      if (r.got == Got::NotDotted) {
        EXPECT_FALSE(ok) << r.host;
        EXPECT_TRUE(found.empty()) << r.host;
        EXPECT_EQ(reason, "not a dotted decimal IPv4 address") << r.host;
        continue;
      }
      ASSERT_TRUE(ok) << r.host << ": " << reason;
      ASSERT_EQ(found.size(), 1u) << r.host;
      EXPECT_EQ(found[0].Family(), r.got == Got::IPv4 ? AF_INET : AF_INET6) << r.host;
      EXPECT_EQ(PortOf(found[0]), 5000) << r.host;
      if (r.got == Got::IPv4) {
        const sockaddr_storage ss = netio::Storage(found[0]);
        EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr), r.v4) << r.host;
      }
    }
  }
}

// A name the resolver cannot find fails with the resolver's own words. A
// label longer than 63 characters fails inside the resolver, with no query
// sent anywhere.
TEST_F(NetIoSockets, UnknownNameFailsWithTheResolversReason) {
  std::vector<netio::TSockAddr> found(1);
  std::string reason;
  EXPECT_FALSE(netio::Resolve(std::string(70, 'q') + ".invalid", 5000, false, found, reason));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(reason, netio::ResolverErrorText(EAI_NONAME));
  EXPECT_FALSE(reason.empty());
}

// A UDP reply counts only when it comes from the device's host, from
// whichever port. A socket has one family, so an address of the other
// family, even one that maps the same IPv4 address, is another host.
TEST_F(NetIoSockets, SameHostComparesFamilyAndAddressButNotPort) {
  struct Row {
    const char* a;
    uint16_t aPort;
    const char* b;
    uint16_t bPort;
    bool same;
  };
  const Row rows[] = {
      {.a = "127.0.0.1", .aPort = 5000, .b = "127.0.0.1", .bPort = 5000, .same = true},
      {.a = "127.0.0.1", .aPort = 5000, .b = "127.0.0.1", .bPort = 40000, .same = true},
      {.a = "127.0.0.1", .aPort = 5000, .b = "127.0.0.2", .bPort = 5000, .same = false},
      {.a = "10.0.0.1", .aPort = 5000, .b = "1.0.0.10", .bPort = 5000, .same = false},
      {.a = "::1", .aPort = 5000, .b = "::1", .bPort = 40000, .same = true},
      {.a = "::1", .aPort = 5000, .b = "::2", .bPort = 5000, .same = false},
      {.a = "::1", .aPort = 5000, .b = "0.0.0.1", .bPort = 5000, .same = false},
      {.a = "127.0.0.1", .aPort = 5000, .b = "::ffff:127.0.0.1", .bPort = 5000, .same = false},
      {.a = "::ffff:127.0.0.1", .aPort = 5000, .b = "::ffff:127.0.0.1", .bPort = 40000, .same = true},
  };
  for (const Row& r : rows) {
    const netio::TSockAddr a = AddressOf(r.a, r.aPort), b = AddressOf(r.b, r.bPort);
    EXPECT_EQ(netio::SameHost(a, b), r.same) << r.a << ":" << r.aPort << " ~ " << r.b << ":" << r.bPort;
    EXPECT_EQ(netio::SameHost(b, a), r.same) << r.b << ":" << r.bPort << " ~ " << r.a << ":" << r.aPort;
  }
  // Nothing received is nobody's address.
  const netio::TSockAddr none;
  EXPECT_EQ(none.Family(), 0);
  EXPECT_FALSE(netio::SameHost(none, none));
  EXPECT_FALSE(netio::SameHost(none, AddressOf("0.0.0.0", 0)));
}

TEST_F(NetIoSockets, RefusedConnectionFailsWithAReason) {
  S = netio::OpenSocketFor(false, AddressOf("127.0.0.1", 1));
  ASSERT_NE(S, netio::kNoSocket);
  ASSERT_TRUE(netio::SetSendTimeout(S, 1000));
  EXPECT_FALSE(netio::ConnectTo(S, AddressOf("127.0.0.1", 1), 0));  // port 1: nobody listens on loopback
  EXPECT_FALSE(netio::LastErrorText().empty());
}

// A server that closes the connection is quoted from what it sent last:
// the first line with text, printable characters only; nothing to quote
// leaves the plain reason.
TEST(NetIo, PeerClosedTextQuotesTheServersFirstLineOfText) {
  struct Row {
    std::string heard;
    const char* text;
  };
  const std::string plain = "the server closed the connection";
  const Row rows[] = {
      {"", "the server closed the connection"},
      {"\x02\x05\r\n", "the server closed the connection"},
      {"Device open failure: Value or file not found\r\n",
       "the server closed the connection, saying \"Device open failure: Value or file not found\""},
      {"\r\n  kicked off\x07, new user\xFF is coming \r\nsecond line",
       "the server closed the connection, saying \"kicked off, new user is coming\""},
      {"no line end", "the server closed the connection, saying \"no line end\""},
  };
  for (const Row& row : rows) EXPECT_EQ(PeerClosedText(row.heard), row.text) << row.heard;
  // Only the last bytes are kept: a long stream of noise ends with the text.
  std::string heard;
  const std::string noise(1000, 'x');
  KeepHeard(heard, reinterpret_cast<const uint8_t*>(noise.data()), static_cast<int>(noise.size()));
  const std::string said = "\r\nbye\r\n";
  KeepHeard(heard, reinterpret_cast<const uint8_t*>(said.data()), static_cast<int>(said.size()));
  EXPECT_LE(heard.size(), 200u);
  EXPECT_EQ(PeerClosedText(heard).find("bye"), std::string::npos) << "the first line is the noise's tail";
  EXPECT_NE(PeerClosedText(heard).find("saying \"xxx"), std::string::npos);
}

}  // namespace
