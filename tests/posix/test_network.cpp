// The link over UDP and TCP against hand-made peers on the loopback network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "LinkTesting.h"
#include "CodePage.h"
#include "FakeLine.h"
#include "Interrupt.h"
#include "Miscell.h"
#include "PosixPeers.h"
#include "Process.h"
#include "Regist.h"
#include "Run.h"
#include "TempDir.h"

namespace {

// A socket bound to a loopback address with a kernel-chosen port.
struct Peer {
  int fd = -1;
  int port = 0;
  Peer(int type, const char* addr) {
    fd = socket(AF_INET, type, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    if (type == SOCK_STREAM) listen(fd, 1);
  }
  ~Peer() { close(fd); }
};

// Receives one datagram (waiting at most a second); returns its bytes and sender.
std::string ReceiveDatagram(int fd, sockaddr_in* from = nullptr) {
  pollfd p {fd, POLLIN, 0};
  if (poll(&p, 1, 1000) <= 0) return {};
  char buf[2048];
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (from) *from = sa;
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void SendDatagram(int fd, const std::string& bytes, const sockaddr_in& to) {
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

class NetLink : public ::testing::Test {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    Reg = std::make_unique<TLinkTesting>();
    Config.ReadTO = 100;
  }
  void TearDown() override {
    Reg.reset();
  }
  // Opens the link with Config on a line of the scheme to host and port, as
  // given (a blank host too, which no port argument names).
  bool OpenNet(const std::string& scheme, const std::string& host, int port) {
    Config.Port = TPortSpec {};
    Config.Port.Valid = true;
    Config.Port.Scheme = scheme;
    Config.Port.Address = host;
    Config.Port.Port = port;
    return Reg->Open(Config);
  }
  TLinkConfig Config;
  std::vector<std::string> Info() {
    std::vector<std::string> p;
    p.push_back("2");
    return p;
  }
};

const std::string kReply = ReplyFrame(' ', "02", "00", {"2", "599"});

TEST_F(NetLink, UdpReplySplitOverTwoDatagramsIsAssembled) {
  Peer device(SOCK_DGRAM, "127.0.0.1");
  ASSERT_TRUE(OpenNet("udp", "127.0.0.1", device.port));
  std::thread peer([&] {
    sockaddr_in host {};
    ReceiveDatagram(device.fd, &host);
    SendDatagram(device.fd, kReply.substr(0, 7), host);
    SendDatagram(device.fd, kReply.substr(7), host);
  });
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  peer.join();
  EXPECT_EQ(p, (std::vector<std::string>{"2", "599"}));
}

TEST_F(NetLink, UdpDatagramWithTwoFramesServesTheSecondFromTheBuffer) {
  Peer device(SOCK_DGRAM, "127.0.0.1");
  ASSERT_TRUE(OpenNet("udp", "127.0.0.1", device.port));
  std::thread peer([&] {
    sockaddr_in host {};
    ReceiveDatagram(device.fd, &host);
    SendDatagram(device.fd, kReply + ReplyFrame('!', "02", "00", {"second"}), host);
    ReceiveDatagram(device.fd);  // the second request: nothing more is sent
  });
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(p, std::vector<std::string>{"second"});
  peer.join();
}

TEST_F(NetLink, UdpDatagramFromAnotherAddressIsIgnored) {
  Peer device(SOCK_DGRAM, "127.0.0.1");
  Peer stranger(SOCK_DGRAM, "127.0.0.2");
  ASSERT_TRUE(OpenNet("udp", "127.0.0.1", device.port));
  std::thread peer([&] {
    sockaddr_in host {};
    ReceiveDatagram(device.fd, &host);
    SendDatagram(stranger.fd, ReplyFrame(' ', "02", "00", {"forged"}), host);
    // The host hears nothing it accepts, so it asks with ENQ; then it gets the reply.
    EXPECT_EQ(ReceiveDatagram(device.fd), "\x05");
    SendDatagram(device.fd, kReply, host);
  });
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  peer.join();
  EXPECT_EQ(p, (std::vector<std::string>{"2", "599"}));
}

TEST_F(NetLink, UdpSendBufferGoesOutInDatagramsOf512) {
  Peer device(SOCK_DGRAM, "127.0.0.1");
  ASSERT_TRUE(OpenNet("udp", "127.0.0.1", device.port));
  std::vector<uint8_t> data(1300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(Reg->SendBuffer(data.data(), 1300));
  EXPECT_EQ(ReceiveDatagram(device.fd).size(), 512u);
  EXPECT_EQ(ReceiveDatagram(device.fd).size(), 512u);
  const std::string last = ReceiveDatagram(device.fd);
  ASSERT_EQ(last.size(), 276u);
  EXPECT_EQ(static_cast<uint8_t>(last[0]), static_cast<uint8_t>(1024));
  EXPECT_FALSE(Reg->SendBuffer(data.data(), 0));  // nothing to send over UDP is a failure
}

TEST_F(NetLink, TcpPeerClosingEndsTheWaitWithOneEnqAnd254) {
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::string heard;
  std::thread peer([&] {
    const int c = accept(listener.fd, nullptr, nullptr);
    char buf[256];
    ssize_t n = read(c, buf, sizeof buf);
    shutdown(c, SHUT_WR);  // the host now reads end-of-stream
    while ((n = read(c, buf, sizeof buf)) > 0) heard.append(buf, static_cast<std::size_t>(n));
    close(c);
  });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  std::vector<std::string> p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
  Reg->Close();
  peer.join();
  EXPECT_EQ(heard, "\x05");
}

// Accepts one connection, reads one request, answers it with the given bytes
// in one write, then reads until the host closes.
void ServeOnce(int listenFd, const std::string& answer) {
  const int c = accept(listenFd, nullptr, nullptr);
  char buf[256];
  if (read(c, buf, sizeof buf) > 0) write(c, answer.data(), answer.size());
  while (read(c, buf, sizeof buf) > 0) {
  }
  close(c);
}

TEST_F(NetLink, TcpBytesAfterTheReplyServeTheNextAnswer) {
  // Two replies in one segment: the host reads in blocks, and what follows
  // the first reply is the next exchange's answer, as if still in the socket.
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::thread peer([&] { ServeOnce(listener.fd, kReply + ReplyFrame('!', "02", "00", {"second"})); });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(p, (std::vector<std::string>{"2", "599"}));
  p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(p, std::vector<std::string>{"second"});
  Reg->Close();
  peer.join();
}

TEST_F(NetLink, TcpBytesOfAClosedConnectionAreNotReadOnTheNextOne) {
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::thread first([&] { ServeOnce(listener.fd, kReply + ReplyFrame('!', "02", "00", {"stale"})); });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  Reg->Close();
  first.join();

  std::thread second([&] { ServeOnce(listener.fd, ReplyFrame('!', "02", "00", {"fresh"})); });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(p, std::vector<std::string>{"fresh"});
  Reg->Close();
  second.join();
}

// Accepts one connection and answers each request with the next reply.
void ServeReplies(int listenFd, const std::vector<std::string>& replies) {
  const int c = accept(listenFd, nullptr, nullptr);
  char buf[256];
  for (const std::string& reply : replies) {
    if (read(c, buf, sizeof buf) <= 0) break;
    write(c, reply.data(), reply.size());
  }
  while (read(c, buf, sizeof buf) > 0) {
  }
  close(c);
}

int SocketOption(intptr_t s, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  if (getsockopt(static_cast<int>(s), IPPROTO_TCP, option, &value, &len) != 0) return -1;
  return value;
}

// A server that keeps Nagle on sends the rest of a reply only once its
// first piece is acknowledged: the link neither delays its own requests nor
// lets the system delay acknowledgements, and exchanges do not undo that.
TEST_F(NetLink, TcpSocketSendsAtOnceAndAcknowledgesAtOnce) {
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::thread peer([&] { ServeReplies(listener.fd, {kReply, ReplyFrame('!', "02", "00", {"2", "599"})}); });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> p = Info();
    EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  }
  EXPECT_EQ(SocketOption(Reg->CSocket(), TCP_NODELAY), 1);
#ifdef TCP_QUICKACK
  // Answering a reply with a request within moments turns the system's
  // delayed acknowledgement back on; the link renews the request after
  // every receive.
  EXPECT_EQ(SocketOption(Reg->CSocket(), TCP_QUICKACK), 1);
#endif
  Reg->Close();
  peer.join();
}

TEST_F(NetLink, OpenAndAddressEdgeCases) {
  EXPECT_FALSE(OpenNet("udp", "   ", 5000));
  EXPECT_EQ(Reg->OpenError(), "no host name or address was given");
  EXPECT_EQ(Reg->CSocket(), netio::kNoSocket);
  EXPECT_FALSE(Reg->IsCOMPort());
  Reg->Close();

  // A name that does not resolve opens nothing, and the resolver says why.
  // A label longer than 63 characters fails inside the resolver, with no
  // query sent anywhere.
  const std::string unknown = std::string(70, 'q') + ".invalid";
  EXPECT_FALSE(OpenNet("udp", unknown, 5000));
  EXPECT_EQ(Reg->OpenError(), gai_strerror(EAI_NONAME));
  EXPECT_EQ(Reg->CSocket(), netio::kNoSocket);
  Reg->Close();
  EXPECT_FALSE(OpenNet("tcp", unknown, 5000));
  EXPECT_EQ(Reg->OpenError(), gai_strerror(EAI_NONAME));
  Reg->Close();

  ASSERT_TRUE(OpenNet("udp", "localhost", 5000));
  std::string addr;
  int32_t port = 0;
  Reg->GetEthInfo(addr, port);
  EXPECT_EQ(addr, "localhost");
  EXPECT_EQ(port, 5000);
  // Serial information is left alone on a network link.
  std::string com = "unchanged";
  int32_t baud = 1;
  bool cts = true, log = true;
  Reg->GetCOMPortInfo(com, baud, cts, log);
  EXPECT_EQ(com, "unchanged");
  Reg->Close();
  Reg->Close();

  Peer listener(SOCK_STREAM, "127.0.0.1");
  const int port2 = listener.port;
  close(listener.fd);
  listener.fd = -1;
  EXPECT_FALSE(OpenNet("tcp", "127.0.0.1", port2));  // refused
  EXPECT_EQ(Reg->CSocket(), netio::kNoSocket);
}

// A read whose connection the server closed is answered on a new one: the
// frame layer's ReconnectTCP connects again, and nothing the old
// connection still held reaches the next answer.
TEST_F(NetLink, TcpConnectionClosedByThePeerIsMadeAgain) {
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::thread server([&] {
    // The first connection gets half a reply and is closed.
    int c = accept(listener.fd, nullptr, nullptr);
    char buf[256];
    if (read(c, buf, sizeof buf) > 0) write(c, kReply.data(), 5);
    close(c);
    // Waits a while for the second connection, not for ever.
    pollfd ready {listener.fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) == 1) ServeOnce(listener.fd, ReplyFrame('!', "02", "00", {"again"}));
  });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  std::vector<std::string> p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_NE(Reg->CSocket(), netio::kNoSocket);
  p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p)) << int(Reg->ErrNo);
  EXPECT_EQ(p, std::vector<std::string>{"again"});
  Reg->Close();
  server.join();
}

// A server that is gone stays gone: with no reconnection budget the line
// tries once, is closed, and the next request fails to send (253) after
// one more attempt. Each failure names how the connection ended.
TEST_F(NetLink, TcpReconnectionToAServerThatIsGoneFailsAndTheNextSendFails) {
  Config.ReconnectTimeout = 0;
  TempDir dir;
  Config.Log = true;
  Config.LogFile = dir.File("session.log");
  auto listener = std::make_unique<Peer>(SOCK_STREAM, "127.0.0.1");
  const int port = listener->port;
  std::thread server([&] {
    const int c = accept(listener->fd, nullptr, nullptr);
    char buf[256];
    read(c, buf, sizeof buf);
    listener.reset();  // nobody listens any more
    close(c);
  });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", port));
  std::vector<std::string> p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  server.join();
  EXPECT_EQ(Reg->ErrNo, 254);
  const std::string gone =
      std::string("the connection could not be made again within 0 s (ReconnectTimeout): ") + std::strerror(ECONNREFUSED);
  EXPECT_EQ(Reg->LineTrouble(), "the server closed the connection; " + gone);
  EXPECT_EQ(Reg->CSocket(), netio::kNoSocket);
  p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 253);
  EXPECT_EQ(Reg->LineTrouble(), gone);
  EXPECT_EQ(Reg->Reconnections(), 0);
  EXPECT_TRUE(Reg->ConnectionLost());
  Reg->Close();
  // The session log tells the loss, each attempt and the giving up, with
  // their reasons.
  const std::string log = ReadFile(dir.File("session.log"));
  const std::string lost = codepage::Utf8ToAnsi("Связь потеряна: the server closed the connection\r\n");
  const std::string attempt =
      codepage::Utf8ToAnsi("Попытка восстановить связь не удалась: ") + std::strerror(ECONNREFUSED) + "\r\n";
  const std::string gaveUp = codepage::Utf8ToAnsi("Связь не восстановлена: ") + gone + "\r\n";
  ASSERT_NE(log.find(lost), std::string::npos) << log;
  EXPECT_LT(log.find(lost), log.find(attempt)) << log;
  EXPECT_LT(log.find(attempt), log.find(gaveUp)) << log;
  EXPECT_NE(log.find(gaveUp), std::string::npos) << log;
  EXPECT_EQ(log.find(codepage::Utf8ToAnsi("Связь восстановлена")), std::string::npos) << log;
}

// A listening socket on a given loopback port, which may have been in use
// a moment ago.
int ListenAgain(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A server restarted in the middle of a run (closed, nobody listening for
// 0.3 s, then listening again) is reached again within the budget: the
// refused attempts meanwhile are waited out, not counted as requests, and
// the next request goes through on the new connection.
TEST_F(NetLink, TcpServerRestartedWithinTheBudgetIsReachedAgain) {
  Config.ReconnectTimeout = 3;
  TempDir dir;
  Config.Log = true;
  Config.LogFile = dir.File("session.log");
  Config.Program = "memxfr 9.8.7";
  auto listener = std::make_unique<Peer>(SOCK_STREAM, "127.0.0.1");
  const int port = listener->port;
  std::thread server([&] {
    const int c = accept(listener->fd, nullptr, nullptr);
    char buf[256];
    read(c, buf, sizeof buf);
    listener.reset();
    close(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int again = ListenAgain(port);
    if (again < 0) return;
    pollfd ready {again, POLLIN, 0};
    if (poll(&ready, 1, 5000) == 1) ServeOnce(again, ReplyFrame('!', "02", "00", {"again"}));
    close(again);
  });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", port));
  std::vector<std::string> p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_EQ(Reg->LineTrouble(), "the server closed the connection");
  EXPECT_EQ(Reg->Reconnections(), 0) << "counted once an answer comes over it";
  p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p)) << int(Reg->ErrNo);
  EXPECT_EQ(p, std::vector<std::string>{"again"});
  EXPECT_EQ(Reg->Reconnections(), 1);
  EXPECT_FALSE(Reg->ConnectionLost());
  Reg->Close();
  server.join();

  // The session log: the program's version after the link's header, then
  // the loss, the refused attempts while nobody listened, the new
  // connection, each with the time of day.
  const std::string log = ReadFile(dir.File("session.log"));
  const std::string header = codepage::Utf8ToAnsi("------ Запуск версия 2.1.38 ---- ");
  const std::string program = codepage::Utf8ToAnsi("------ Программа memxfr 9.8.7\r\n");
  ASSERT_EQ(log.rfind(header, 0), 0u) << log;
  EXPECT_EQ(log.find(program), log.find("\r\n") + 2) << log;
  const std::string lost = codepage::Utf8ToAnsi("Связь потеряна: the server closed the connection\r\n");
  const std::string attempt =
      codepage::Utf8ToAnsi("Попытка восстановить связь не удалась: ") + std::strerror(ECONNREFUSED) + "\r\n";
  const std::string made = codepage::Utf8ToAnsi("Связь восстановлена\r\n");
  ASSERT_NE(log.find(lost), std::string::npos) << log;
  ASSERT_NE(log.find(attempt), std::string::npos) << log;
  ASSERT_NE(log.find(made), std::string::npos) << log;
  EXPECT_LT(log.find(lost), log.find(attempt));
  EXPECT_LT(log.rfind(attempt), log.find(made));
  // Each event line starts with the time of day.
  const std::size_t lineStart = log.rfind("\r\n", log.find(made)) + 2;
  EXPECT_EQ(log.find(made), lineStart + 8) << log;
}

// A server that says why before it closes (ser2net: "Device open failure:
// ...") is quoted: its first line of text, printable characters only.
TEST_F(NetLink, TcpServerClosingAfterTextIsQuoted) {
  Peer listener(SOCK_STREAM, "127.0.0.1");
  std::thread server([&] {
    const int c = accept(listener.fd, nullptr, nullptr);
    const std::string said = "\x01\r\nDevice open failure: Value or file not found\x7F\r\nsecond line\r\n";
    write(c, said.data(), said.size());
    close(c);
    // The link connects again at once; that connection is served silence.
    pollfd ready {listener.fd, POLLIN, 0};
    if (poll(&ready, 1, 2000) == 1) close(accept(listener.fd, nullptr, nullptr));
  });
  ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", listener.port));
  std::vector<std::string> p = Info();
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_EQ(Reg->LineTrouble(),
            "the server closed the connection, saying \"Device open failure: Value or file not found\"");
  Reg->Close();
  server.join();
}

// Connections to the listener on the loopback port that nobody accepts,
// until its queue is full: one that does not complete shows it is, and a
// connection attempt after them is not answered.
std::vector<int> FillQueue(int port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers.push_back(c);
    connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    pollfd done {c, POLLOUT, 0};
    if (poll(&done, 1, 100) == 0) break;
  }
  return fillers;
}

// A server whose queue of connections is full drops the link's attempt:
// the open gives up after its time-out and says so, with the time.
TEST_F(NetLink, TcpConnectionNeverAcceptedTimesOutAndSaysAfterHowLong) {
  int port = 0;
  const int fd = BoundLoopbackSocket(SOCK_STREAM, port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(listen(fd, 0), 0);
  const std::vector<int> fillers = FillQueue(port);
  EXPECT_FALSE(OpenNet("tcp", "127.0.0.1", port));
  EXPECT_EQ(Reg->OpenError(), "the connection was not accepted within 1000 ms (timed out)");
  for (const int c : fillers) close(c);
  close(fd);
}

// UDP over IPv6: the request goes to the device's IPv6 address, and the
// reply from that address is taken (the source is compared as IPv6).
TEST_F(NetLink, UdpOverIPv6Loopback) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 sa {};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ASSERT_TRUE(OpenNet("udp", "::1", ntohs(sa.sin6_port)));
  std::thread peer([&] {
    pollfd pf {fd, POLLIN, 0};
    if (poll(&pf, 1, 1000) <= 0) return;
    char buf[256];
    sockaddr_in6 host {};
    socklen_t hostLen = sizeof host;
    recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&host), &hostLen);
    sendto(fd, kReply.data(), kReply.size(), 0, reinterpret_cast<sockaddr*>(&host), hostLen);
  });
  std::vector<std::string> p = Info();
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  peer.join();
  close(fd);
  EXPECT_EQ(p, (std::vector<std::string>{"2", "599"}));
}

// Where the reconnection is when the operator asks the run to stop: waiting
// between attempts the server refused, or inside an attempt that nobody
// answers (each may take up to a second).
enum class Reconnecting { BetweenRefusals, InAnUnansweredAttempt };

// A server that takes the link's connection and its first request, then
// ends the connection and stays out of reach as the phase has it; once the
// link has been reconnecting for 0.3 s, it asks for the stop and notes when.
class GoneServer {
 public:
  explicit GoneServer(Reconnecting phase) : Listener(std::make_unique<Peer>(SOCK_STREAM, "127.0.0.1")) {
    Port = Listener->port;
    Thread = std::thread([this, phase] {
      const int c = accept(Listener->fd, nullptr, nullptr);
      char buf[256];
      read(c, buf, sizeof buf);
      if (phase == Reconnecting::BetweenRefusals) {
        Listener.reset();  // nobody listens any more: every attempt is refused at once
      } else {
        Fillers = FillQueue(Port);
      }
      // The end of the connection, as the server's word: what the link sent
      // meanwhile (an ENQ) is left unread, which a close would answer with a
      // reset.
      shutdown(c, SHUT_WR);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Asked = std::chrono::steady_clock::now();
      Ask();
      close(c);
    });
  }
  ~GoneServer() {
    if (Thread.joinable()) Thread.join();
    for (const int c : Fillers) close(c);
  }
  // Joins the server; how long after the stop was asked `now` is.
  std::chrono::steady_clock::duration SinceTheStop(std::chrono::steady_clock::time_point now) {
    Thread.join();
    return now - Asked;
  }

  int Port = 0;
  std::function<void()> Ask;  // how the stop is asked

 private:
  std::unique_ptr<Peer> Listener;
  std::vector<int> Fillers;
  std::chrono::steady_clock::time_point Asked;
  std::thread Thread;
};

constexpr Reconnecting kPhases[] = {Reconnecting::BetweenRefusals, Reconnecting::InAnUnansweredAttempt};
constexpr auto kStopWithin = std::chrono::milliseconds(200);

// The configuration's stop check reaches the reconnection: with 30 s of
// budget left, a stop ends the exchange within 0.2 s, and the line says why
// it gave up.
TEST_F(NetLink, StopDuringAReconnectionEndsTheExchangeWithinAFifthOfASecond) {
  for (const Reconnecting phase : kPhases) {
    SCOPED_TRACE(static_cast<int>(phase));
    std::atomic<int> stop {0};
    Config.ReconnectTimeout = 30;
    Config.Stop = [&stop] { return stop.load(); };
    GoneServer server(phase);
    server.Ask = [&stop] { stop = SIGINT; };
    ASSERT_TRUE(OpenNet("tcp", "127.0.0.1", server.Port));
    std::vector<std::string> p = Info();
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    EXPECT_LT(server.SinceTheStop(std::chrono::steady_clock::now()), kStopWithin);
    EXPECT_EQ(Reg->ErrNo, 254);
    // How the connection ended depends on the moment the server closed it
    // (a close, or a reset when a byte of ours was still unread): what
    // matters is why the link gave up.
    const std::string gaveUp = "; the connection was not made again: the run was asked to stop";
    const std::string trouble = Reg->LineTrouble();
    EXPECT_TRUE(trouble == "the server closed the connection" + gaveUp ||
                trouble == "the connection was lost (Connection reset by peer)" + gaveUp)
        << trouble;
    EXPECT_EQ(Reg->Reconnections(), 0);
    Reg->Close();
  }
}

// The whole run, as the program makes it, interrupted (SIGINT, through the
// handler's own code) while it reconnects: it ends within 0.2 s, with the
// interruption's exit status and its reason.
TEST_F(NetLink, InterruptionDuringAReconnectionEndsTheRunWithinAFifthOfASecond) {
  for (const Reconnecting phase : kPhases) {
    SCOPED_TRACE(static_cast<int>(phase));
    ResetInterruptForTest();
    TempDir dir;
    WriteFile(dir.File("memxfr.ini"), "ReconnectTimeout = 30\n");
    GoneServer server(phase);
    server.Ask = [] { DeliverInterruptForTest(SIGINT); };
    std::string out;
    std::vector<std::string> reasons;
    const TToolConsole console {.Out = [&out](std::string_view text) { out += text; },
                                .Reason = [&reasons](std::string_view line) { reasons.emplace_back(line); }};
    TCommandLine line = ParseCommandLine(
        {"tcp://127.0.0.1:" + std::to_string(server.Port), "9600", "R", dir.File("nvr.bin"), dir.File("fram.bin")},
        "", "memxfr-test");
    line.Settings = {dir.File("memxfr.ini"), TSettingsSource::Argument};
    const uint8_t code = RunMemxfr(Reg->Link, line, console, InterruptSignal);
    EXPECT_LT(server.SinceTheStop(std::chrono::steady_clock::now()), kStopWithin);
    ResetInterruptForTest();
    EXPECT_EQ(code, 128 + SIGINT);
    EXPECT_EQ(out, "");
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.back().rfind("Interrupted (SIGINT)", 0), 0u) << reasons.back();
    EXPECT_FALSE(FileExists(dir.File("nvr.bin")));
  }
}

}  // namespace
