// The RFC 2217 line against scripted Telnet servers on the loopback
// network: what the link puts on the wire while opening, how it copes with
// servers that refuse or stay silent, and Telnet commands and doubled IAC
// bytes inside the data.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "LinkTesting.h"
#include "FakeLine.h"
#include "Miscell.h"
#include "Regist.h"

namespace {

constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE', SB = '\xFA', SE = '\xF0';
constexpr char kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;

std::string Cmd(char verb, char option) { return {IAC, verb, option}; }
std::string Sub(int code, const std::string& value) {
  return std::string {IAC, SB, kComPort, static_cast<char>(code)} + value + std::string {IAC, SE};
}
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }
std::string Doubled(const std::string& data) {
  std::string out;
  for (const char c : data) {
    out += c;
    if (c == IAC) out += IAC;
  }
  return out;
}

// The link's opening requests, and a server's agreement to all of them.
const std::string kRequests =
    Cmd(WILL, kBinary) + Cmd(DO, kBinary) + Cmd(WILL, kSga) + Cmd(DO, kSga) + Cmd(WILL, kComPort);
const std::string kAgreed =
    Cmd(DO, kBinary) + Cmd(WILL, kBinary) + Cmd(DO, kSga) + Cmd(WILL, kSga) + Cmd(DO, kComPort);
// The settings for 57600 8N1, no flow control, in the order they are sent;
// the modem lines first.
const std::string kSettings = Sub(5, Byte(9)) + Sub(5, Byte(12)) + Sub(1, std::string("\0\0\xE1\0", 4)) +
                              Sub(2, Byte(8)) + Sub(3, Byte(1)) + Sub(4, Byte(1)) + Sub(5, Byte(1));
const std::string kLastSetting = Sub(5, Byte(1));
const std::string kConfirmed = Sub(101, std::string("\0\0\xE1\0", 4)) + Sub(102, Byte(8)) + Sub(103, Byte(1)) +
                               Sub(104, Byte(1)) + Sub(105, Byte(1));
const std::string kPurge = Sub(12, Byte(1));

// One step of a scripted server: wait until the client has sent `until`
// (after what the previous step waited for) and `extra` bytes more, then
// send `send` in the given pieces.
struct Step {
  std::string until;
  int extra = 0;
  std::vector<std::string> send = {};
  bool hangUp = false;  // the server closes the connection after sending
  int pauseMs = 15;     // between the pieces sent
};
// Waits for the end of a request frame: its last field separator, ETX and
// the two check characters (ETX alone is also WILL's option byte for SGA).
Step AfterRequest(std::vector<std::string> send) {
  return {.until = "\x1C\x03", .extra = 2, .send = std::move(send)};
}

// A Telnet server on 127.0.0.1 that plays a script to one client on a
// thread of its own and keeps every byte the client sent. Given several
// scripts, it plays one per connection, in turn.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> steps) : ScriptedServer(std::vector<std::vector<Step>> {std::move(steps)}) {}
  explicit ScriptedServer(std::vector<std::vector<Step>> sessions) : Sessions(std::move(sessions)) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(Listener, 1) == 0 &&
        getsockname(Listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      Port = ntohs(sa.sin_port);
    }
    Thread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    Join();
    close(Listener);
  }

  // Waits until the client has gone (or the script stalled) and the thread ended.
  void Join() {
    if (Thread.joinable()) Thread.join();
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(Mu);
    return Got;
  }
  // What the client sent on each connection.
  std::vector<std::string> ReceivedPerConnection() {
    std::lock_guard<std::mutex> lock(Mu);
    std::vector<std::string> out = Earlier;
    out.push_back(Got);
    return out;
  }
  std::size_t StepsDone() {
    std::lock_guard<std::mutex> lock(Mu);
    return Done;
  }
  std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(Port); }

 private:
  // Reads what the client sends within a few seconds; false when it
  // closed the connection or went quiet.
  bool ReadMore(int fd) {
    pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(Mu);
    Got.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void Serve() {
    for (const std::vector<Step>& steps : Sessions) {
      if (!ServeOne(steps)) return;
    }
  }

  // False when no client came.
  bool ServeOne(const std::vector<Step>& steps) {
    pollfd p {Listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const int fd = accept(Listener, nullptr, nullptr);
    if (fd < 0) return false;
    {
      std::lock_guard<std::mutex> lock(Mu);
      if (Accepted++ > 0) Earlier.push_back(std::move(Got));
      Got.clear();
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t from = 0;
    bool alive = true;
    for (const Step& step : steps) {
      while (alive) {
        std::size_t at = std::string::npos;
        {
          std::lock_guard<std::mutex> lock(Mu);
          at = Got.find(step.until, from);
          if (at != std::string::npos && Got.size() >= at + step.until.size() + step.extra) {
            from = at + step.until.size() + step.extra;
            break;
          }
        }
        alive = ReadMore(fd);
      }
      if (!alive) break;
      for (std::size_t i = 0; i < step.send.size() && alive; ++i) {
        // Pieces go out apart, so that the client's reads are likely to cut
        // where the piece ends; nothing depends on it. A client that went
        // stops the sending.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        alive = send(fd, step.send[i].data(), step.send[i].size(), MSG_NOSIGNAL) >= 0;
      }
      std::lock_guard<std::mutex> lock(Mu);
      ++Done;
      if (step.hangUp) alive = false;
    }
    while (alive) alive = ReadMore(fd);  // until the client closes
    close(fd);
    return true;
  }

  std::vector<std::vector<Step>> Sessions;
  int Listener = -1;
  int Port = 0;
  std::thread Thread;
  std::mutex Mu;
  std::string Got;
  std::vector<std::string> Earlier;  // what earlier connections got
  int Accepted = 0;
  std::size_t Done = 0;
};

const std::string kReply = ReplyFrame(' ', "02", "00", {"2", "599"});

class Rfc2217Link : public ::testing::Test {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    Reg = std::make_unique<TLinkTesting>();
    Config.ReadTO = 100;
  }
  void TearDown() override {
    Reg.reset();
  }
  // Opens the link on the server's address with Config, at 57600 baud.
  bool OpenOn(const std::string& address) {
    Config.Port = ParsePort(address);
    Config.Baud = 57600;
    return Reg->Open(Config);
  }
  // One GetInfo exchange; true when the device's reply was taken.
  bool Exchange(std::vector<std::string>& p) {
    p.clear();
    p.push_back("2");
    return Reg->SendCommandPrim(COMM_GetInfo, "", p);
  }
  std::string Request(uint8_t id) const {
    std::vector<std::string> p;
    p.push_back("2");
    return BuildRequestFrame(id, COMM_GetInfo, p, Config.Password, true);
  }
  TLinkConfig Config;
};

enum class LineSettings { Sent, NotSent };  // the line settings (baud, 8N1, no flow control)

struct OpeningRow {
  const char* name;
  std::vector<Step> opening;  // the script up to the first request
  const char* warning;        // expected in OpenWarning; "" for none
  LineSettings settings;
};

// Whatever a server makes of the opening, the link opens, says what did not
// take, and exchanges frames.
TEST_F(Rfc2217Link, OpeningAgainstServersThatAgreeRefuseOrStaySilent) {
  const OpeningRow rows[] = {
      {.name = "agrees and confirms",
       .opening = {{.until = kRequests, .send = {kAgreed}}, {.until = kLastSetting, .send = {kConfirmed}}},
       .warning = "",
       .settings = LineSettings::Sent},
      {.name = "refuses the option",
       .opening = {{.until = kRequests, .send = {Cmd(DO, kBinary) + Cmd(WILL, kBinary) + Cmd(DONT, kComPort)}}},
       .warning = "the server refused the COM-PORT option (RFC 2217): the remote port keeps the server's own "
                  "settings, not 57600 8N1 without flow control",
       .settings = LineSettings::NotSent},
      {.name = "never answers the option",
       .opening = {},
       .warning = "the server did not answer the COM-PORT option (RFC 2217) within 100 ms: the remote port keeps "
                  "the server's own settings, not 57600 8N1 without flow control",
       .settings = LineSettings::NotSent},
      {.name = "never confirms the settings",
       .opening = {{.until = kRequests, .send = {kAgreed}}},
       .warning = "the remote port may not be at 57600 8N1 without flow control: the server did not confirm the "
                  "baud rate, the data size, the parity, the stop bits and the flow control within 100 ms",
       .settings = LineSettings::Sent},
      // sredird answers the baud rate in 8 bytes, the rate in the first 4,
      // and the modem-line commands with values that look like flow
      // control, in an order of its own.
      {.name = "answers as sredird does",
       .opening = {{.until = kRequests, .send = {kAgreed + Cmd(WILL, kEcho)}},
                   {.until = kLastSetting,
                    .send = {Sub(101, std::string("\0\0\xE1\0\0\0\0\0", 8)) + Sub(102, Byte(8)) + Sub(103, Byte(1)) +
                             Sub(104, Byte(1)) + Sub(105, Byte(1)) + Sub(105, Byte(3)) + Sub(105, Byte(3))}}},
       .warning = "",
       .settings = LineSettings::Sent},
      {.name = "confirms other values",
       .opening = {{.until = kRequests, .send = {kAgreed}},
                   {.until = kLastSetting,
                    .send = {Sub(101, std::string("\0\0\x25\x80", 4)) + Sub(102, Byte(8)) + Sub(103, Byte(3)) +
                             Sub(104, Byte(1)) + Sub(105, Byte(1))}}},
       .warning = "the remote port may not be at 57600 8N1 without flow control: the server answered the baud "
                  "rate 9600 (asked 57600) and the parity 3 (asked 1)",
       .settings = LineSettings::Sent},
  };
  for (const OpeningRow& row : rows) {
    SCOPED_TRACE(row.name);
    Reg->CurrID = 0x20;
    std::vector<Step> script = row.opening;
    script.push_back(AfterRequest({kReply}));
    ScriptedServer server(script);
    ASSERT_TRUE(OpenOn(server.Address())) << Reg->OpenError();
    EXPECT_EQ(Reg->OpenWarning(), row.warning);
    std::vector<std::string> p;
    EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
    EXPECT_EQ(p, (std::vector<std::string> {"2", "599"}));
    Reg->Close();
    server.Join();
    EXPECT_EQ(server.StepsDone(), script.size());

    const std::string wire = server.Received();
    EXPECT_EQ(wire.rfind(kRequests, 0), 0u) << "the opening requests come first";
    EXPECT_EQ(wire.find(kSettings) != std::string::npos, row.settings == LineSettings::Sent);
    if (row.settings == LineSettings::NotSent) {
      EXPECT_EQ(wire.find(std::string {IAC, SB}), std::string::npos);
    }
    // The first request goes after a purge of what the device sent before,
    // where the server took the option.
    const std::string request = (row.settings == LineSettings::Sent ? kPurge : "") + Request(0x20);
    EXPECT_EQ(wire.substr(wire.size() - request.size()), request);
  }
}

// The server's buffer is purged before a request only when the exchange
// before it may have left bytes behind: after silence, not after a clean one.
TEST_F(Rfc2217Link, PurgeFollowsAnExchangeThatMetSilence) {
  ScriptedServer server({{.until = kRequests, .send = {kAgreed}},
                         {.until = kLastSetting, .send = {kConfirmed}},
                         AfterRequest({kReply}),
                         AfterRequest({ReplyFrame('!', "02", "00", {"2", "599"})}),
                         AfterRequest({}),  // silent: the link asks with ENQ, then gives up
                         {.until = "\x05"},
                         AfterRequest({Sub(112, Byte(1)), ReplyFrame('#', "02", "00", {"2", "599"})})});
  ASSERT_TRUE(OpenOn(server.Address()));
  std::vector<std::string> p;
  EXPECT_TRUE(Exchange(p));
  EXPECT_TRUE(Exchange(p));
  EXPECT_FALSE(Exchange(p));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_TRUE(Exchange(p));
  EXPECT_EQ(p, (std::vector<std::string> {"2", "599"}));
  Reg->Close();
  server.Join();
  const std::string wire = server.Received();
  const std::string expected = kRequests + kSettings + kPurge + Request(0x20) + Request(0x21) + Request(0x22) +
                               "\x05" + kPurge + Request(0x23);
  EXPECT_EQ(wire, expected);
}

// IAC bytes of the data are doubled both ways: a reply field of 0xFF bytes,
// and a Windows-1251 password holding 0xFF ("я").
TEST_F(Rfc2217Link, DataBytes0xFFAreDoubledOnTheWireBothWays) {
  Config.Password = "\xFF" "A\xFF\xFF";
  const std::string reply = ReplyFrame(' ', "02", "00", {"\xFF\xFE\xFF", "599"});
  ScriptedServer server({{.until = kRequests, .send = {kAgreed}},
                         {.until = kLastSetting, .send = {kConfirmed}},
                         AfterRequest({Doubled(reply)})});
  ASSERT_TRUE(OpenOn(server.Address()));
  std::vector<std::string> p;
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  EXPECT_EQ(Reg->LastAnswer, reply);
  Reg->Close();
  server.Join();
  const std::string frame = Request(0x20);
  ASSERT_NE(frame.find("\xFF" "A\xFF\xFF"), std::string::npos);
  const std::string wire = server.Received();
  EXPECT_EQ(wire.substr(wire.size() - frame.size() - 3), Doubled(frame));
}

// Telnet commands inside a reply, cut between the server's writes, leave
// the reply's bytes whole; the server's requests are answered on the way.
TEST_F(Rfc2217Link, CommandsInsideAReplyLeaveItWhole) {
  Config.ReadTO = 2000;  // the pieces come apart in time, and a silence inside a frame would end it
  const std::string reply = ReplyFrame(' ', "02", "00", {"2", "599"});
  const std::string modemState = Sub(107, Byte(0x30));
  const std::string lineState = Sub(106, Doubled("\xFF"));
  const std::vector<std::string> pieces = {
      reply.substr(0, 1) + std::string {IAC, '\xF1'} + reply.substr(1, 3) + std::string(1, IAC),
      modemState.substr(1) + reply.substr(4, 3) + Cmd(WILL, kEcho) + Cmd(DO, 24) + lineState.substr(0, 5),
      lineState.substr(5) + reply.substr(7) + Cmd(DO, kBinary)};
  ScriptedServer server({{.until = kRequests, .send = {kAgreed}},
                         {.until = kLastSetting, .send = {kConfirmed}},
                         AfterRequest(pieces),
                         AfterRequest({ReplyFrame('!', "02", "00", {"again"})})});
  ASSERT_TRUE(OpenOn(server.Address()));
  std::vector<std::string> p;
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  EXPECT_EQ(Reg->LastAnswer, reply);
  EXPECT_EQ(p, (std::vector<std::string> {"2", "599"}));
  // Nothing of the commands is left over to spoil the next exchange.
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  EXPECT_EQ(p, std::vector<std::string> {"again"});
  Reg->Close();
  server.Join();
  const std::string wire = server.Received();
  const std::string answers = Cmd(DONT, kEcho) + Cmd(WONT, 24);
  const std::size_t at = wire.find(answers);
  ASSERT_NE(at, std::string::npos) << "ECHO and option 24 declined";
  EXPECT_GT(at, wire.find(Request(0x20)));
  // DO BINARY again, already on, is not answered; no purge before the second request.
  EXPECT_EQ(wire.substr(at + answers.size()), Request(0x21));
}

}  // namespace

namespace {

// The opening a server that takes everything plays on every connection.
std::vector<Step> AgreedOpening() {
  return {{.until = kRequests, .send = {kAgreed}}, {.until = kLastSetting, .send = {kConfirmed}}};
}

template <class... More>
std::vector<Step> Session(std::vector<Step> steps, More... more) {
  (steps.push_back(more), ...);
  return steps;
}

// A server that hangs up (ser2net's kickolduser, a restart) is connected to
// again: the Telnet options and the line settings are negotiated anew, the
// server's buffer is purged, and the next request is answered. What the
// server said before closing is the failure's reason.
TEST_F(Rfc2217Link, ServerThatHangsUpIsConnectedAgainWithANewNegotiation) {
  Config.ReconnectTimeout = 2;
  const std::string again = ReplyFrame('"', "02", "00", {"again"});
  ScriptedServer server(std::vector<std::vector<Step>> {
      Session(AgreedOpening(), AfterRequest({kReply}),
              Step {.until = "\x1C\x03", .extra = 2, .send = {"kicked off, new user is coming\r\n"}, .hangUp = true}),
      Session(AgreedOpening(), AfterRequest({again}))});
  ASSERT_TRUE(OpenOn(server.Address())) << Reg->OpenError();
  std::vector<std::string> p;
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  EXPECT_FALSE(Exchange(p));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_EQ(Reg->LineTrouble(), "the server closed the connection, saying \"kicked off, new user is coming\"");
  EXPECT_EQ(Reg->Reconnections(), 0) << "counted once an answer comes over it";
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  EXPECT_EQ(p, std::vector<std::string> {"again"});
  EXPECT_EQ(Reg->Reconnections(), 1);
  Reg->Close();
  server.Join();
  const std::vector<std::string> wire = server.ReceivedPerConnection();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[1], kRequests + kSettings + kPurge + Request(0x22));
}

// The operator's stop reaches the new negotiation after a reconnection: a
// server that takes the new connection and then answers nothing would hold
// the link for two read time-outs (4 s here); a stop ends the wait at once
// (0.2 s on an idle machine; the check allows a loaded one 1 s, still far
// from the 4 s), and the half-made session is not counted as a reconnection.
TEST_F(Rfc2217Link, StopDuringTheNewNegotiationEndsItLongBeforeTheReadTimeOuts) {
  Config.ReadTO = 2000;
  std::atomic<bool> armed {false};
  std::chrono::steady_clock::time_point asked;
  Config.Stop = [&] {
    if (!armed) return 0;
    return std::chrono::steady_clock::now() >= asked ? SIGINT : 0;
  };
  ScriptedServer server(std::vector<std::vector<Step>> {
      Session(AgreedOpening(), AfterRequest({kReply}), Step {.until = "\x1C\x03", .extra = 2, .hangUp = true}),
      {}});  // the new connection is taken and nothing is answered
  ASSERT_TRUE(OpenOn(server.Address())) << Reg->OpenError();
  std::vector<std::string> p;
  EXPECT_TRUE(Exchange(p)) << int(Reg->ErrNo);
  asked = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  armed = true;
  EXPECT_FALSE(Exchange(p));
  const auto late = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(late, std::chrono::milliseconds(1000));
  EXPECT_EQ(Reg->ErrNo, 254);
  EXPECT_EQ(Reg->Reconnections(), 0);
  Reg->Close();
  server.Join();
  EXPECT_EQ(server.ReceivedPerConnection().size(), 2u) << "the link connected again";
}

struct ArrivalRow {
  const char* name;
  std::vector<std::string> pieces;  // sent 100 ms apart (or as given) after the request
  int pauseMs;
};

std::vector<std::string> Repeated(const std::string& piece, int times, const std::string& first = "") {
  std::vector<std::string> out;
  if (!first.empty()) out.push_back(first);
  for (int i = 0; i < times; ++i) out.push_back(piece);
  return out;
}

// Whatever keeps arriving, an exchange ends within the answer time-out (0 s
// here: the wait ends at the first check after 1 s) and a margin a loaded
// machine needs, far from the 8 s the arrivals last:
// Telnet commands count as nothing received, and bytes that never make a
// frame end at the answer wait.
TEST_F(Rfc2217Link, ExchangeEndsWithinTheAnswerTimeOutWhateverArrives) {
  const std::string nop {IAC, '\xF1'};
  const ArrivalRow rows[] = {
      {.name = "a flood of IAC NOP", .pieces = Repeated(nop, 800), .pauseMs = 10},
      {.name = "IAC NOP every 100 ms", .pieces = Repeated(nop, 80), .pauseMs = 100},
      {.name = "one byte of a frame every 100 ms", .pieces = Repeated("0", 80, "\x02"), .pauseMs = 100},
  };
  Config.AskTO = 0;
  for (const ArrivalRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Step> script = AgreedOpening();
    script.push_back(Step {.until = "\x1C\x03", .extra = 2, .send = row.pieces, .pauseMs = row.pauseMs});
    ScriptedServer server(script);
    ASSERT_TRUE(OpenOn(server.Address())) << Reg->OpenError();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> p;
    EXPECT_FALSE(Exchange(p));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_TRUE(Reg->ErrNo == 252 || Reg->ErrNo == 254) << int(Reg->ErrNo);
    Reg->Close();
    server.Join();
  }
}

}  // namespace
