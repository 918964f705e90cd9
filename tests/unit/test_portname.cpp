// Port arguments: the grammar, and the link opened on what it names.
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "PortName.h"

namespace {

// The message for a malformed network port, as the table gives it.
const char* const kNetworkFormat =
    "expected tcp://HOST:PORT, udp://HOST:PORT or rfc2217://HOST:PORT, HOST a name, a dotted IPv4 address or an IPv6 "
    "address in brackets, PORT 1 to 65535";

enum class Parse { Port, Refused };  // whether the argument names a port

struct PortRow {
  const char* arg;
  Parse outcome;
  const char* scheme;
  const char* posixDevice = "";  // serial: the name opened on POSIX
  const char* windowsDevice = "";
  const char* address = "";
  int32_t port = 0;
};

TEST(ParsePort, Grammar) {
  const PortRow rows[] = {
      {.arg = "COM1", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "/dev/ttyS0",
       .windowsDevice = "COM1"},
      {.arg = "com12", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "/dev/ttyS11",
       .windowsDevice = "\\\\.\\com12"},
      {.arg = "\\\\.\\COM10", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "/dev/ttyS9",
       .windowsDevice = "\\\\.\\COM10"},
      {.arg = "COM0", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "COM0",
       .windowsDevice = "COM0"},
      {.arg = "/dev/ttyUSB0", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "/dev/ttyUSB0",
       .windowsDevice = "\\\\.\\/dev/ttyUSB0"},
      // Scheme names are lower case; anything else is a device name.
      {.arg = "TCP://1.2.3.4:80", .outcome = Parse::Port, .scheme = "serial", .posixDevice = "TCP://1.2.3.4:80",
       .windowsDevice = "\\\\.\\TCP://1.2.3.4:80"},
      {.arg = "tcp://127.0.0.1:5000", .outcome = Parse::Port, .scheme = "tcp", .address = "127.0.0.1",
       .port = 5000},
      {.arg = "udp://10.0.0.2:1", .outcome = Parse::Port, .scheme = "udp", .address = "10.0.0.2", .port = 1},
      {.arg = "tcp://255.255.255.255:65535", .outcome = Parse::Port, .scheme = "tcp",
       .address = "255.255.255.255", .port = 65535},
      {.arg = "udp://127.0.0.1:00080", .outcome = Parse::Port, .scheme = "udp", .address = "127.0.0.1",
       .port = 80},
      {.arg = "tcp://1.2.3.4:0", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://1.2.3.4:65536", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://1.2.3.4:123456", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://1.2.3.4:", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://1.2.3.4:-1", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "udp://127.0.0.1", .outcome = Parse::Refused, .scheme = "udp"},
      // Host names go to the resolver when the port opens.
      {.arg = "tcp://localhost:80", .outcome = Parse::Port, .scheme = "tcp", .address = "localhost", .port = 80},
      {.arg = "udp://till-7.shop_floor.example.:4001", .outcome = Parse::Port, .scheme = "udp",
       .address = "till-7.shop_floor.example.", .port = 4001},
      {.arg = "tcp://-lead:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://.lead:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://two words:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://host/path:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "udp://localhost", .outcome = Parse::Refused, .scheme = "udp"},
      // Numbers the system would read as IPv4 without being a dotted quad.
      {.arg = "tcp://127.1:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://2130706433:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://0x7f.0.0.1:80", .outcome = Parse::Refused, .scheme = "tcp"},
      // IPv6 in brackets; the address is handed on without them.
      {.arg = "tcp://[::1]:5000", .outcome = Parse::Port, .scheme = "tcp", .address = "::1", .port = 5000},
      {.arg = "udp://[fd00:1::2a]:65535", .outcome = Parse::Port, .scheme = "udp", .address = "fd00:1::2a",
       .port = 65535},
      {.arg = "tcp://[::ffff:127.0.0.1]:7", .outcome = Parse::Port, .scheme = "tcp",
       .address = "::ffff:127.0.0.1", .port = 7},
      {.arg = "tcp://::1:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[::1]", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[::1]:", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[::1:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://::1]:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[]:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[127.0.0.1]:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[localhost]:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://[::g]:5000", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "tcp://:80", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "udp://1.2.3:80", .outcome = Parse::Refused, .scheme = "udp"},
      {.arg = "tcp://", .outcome = Parse::Refused, .scheme = "tcp"},
      {.arg = "rfc2217://192.168.1.20:4001", .outcome = Parse::Port, .scheme = "rfc2217",
       .address = "192.168.1.20", .port = 4001},
      {.arg = "rfc2217://10.0.0.1:0", .outcome = Parse::Refused, .scheme = "rfc2217"},
      {.arg = "rfc2217://shop-pc:4001", .outcome = Parse::Port, .scheme = "rfc2217", .address = "shop-pc",
       .port = 4001},
      {.arg = "rfc2217://[::1]:4001", .outcome = Parse::Port, .scheme = "rfc2217", .address = "::1",
       .port = 4001},
      {.arg = "RFC2217://1.2.3.4:80", .outcome = Parse::Port, .scheme = "serial",
       .posixDevice = "RFC2217://1.2.3.4:80", .windowsDevice = "\\\\.\\RFC2217://1.2.3.4:80"},
  };
  for (const PortRow& row : rows) {
    const TPortSpec spec = ParsePort(row.arg);
    EXPECT_EQ(spec.Valid, row.outcome == Parse::Port) << row.arg;
    EXPECT_EQ(spec.Scheme, row.scheme) << row.arg;
    if (row.outcome == Parse::Refused) {
      EXPECT_EQ(spec.Error, kNetworkFormat) << row.arg;
      continue;
    }
    // Both platforms' rules hold on every host; the parsed port carries
    // this platform's.
    if (std::string(row.scheme) == kSerialScheme) {
      EXPECT_EQ(PosixPortName(row.arg), row.posixDevice) << row.arg;
      EXPECT_EQ(WindowsPortName(row.arg), row.windowsDevice) << row.arg;
    }
#ifdef _WIN32
    EXPECT_EQ(spec.Device, row.windowsDevice) << row.arg;
#else
    EXPECT_EQ(spec.Device, row.posixDevice) << row.arg;
#endif
    EXPECT_EQ(spec.Address, row.address) << row.arg;
    EXPECT_EQ(spec.Port, row.port) << row.arg;
  }
}

// The help's lines and the message for a malformed argument are made from
// the scheme table, and read as they always did.
TEST(SchemeTable, TheHelpAndTheFormatMessageComeFromTheRows) {
  EXPECT_EQ(NetworkPortFormat(), kNetworkFormat);
  EXPECT_EQ(NetworkPortHelp(), (std::vector<std::string> {
                                   "tcp://HOST:PORT, udp://HOST:PORT: a device behind a network bridge",
                                   "  (HOST a name, a dotted IPv4 address or an IPv6 address in brackets);",
                                   "rfc2217://HOST:PORT: a serial-device server speaking RFC 2217",
                               }));
  // Each network row's name is its prefix, and its line is the one made.
  for (const char* name : {"tcp", "udp", "rfc2217"}) {
    const TScheme& scheme = SchemeOf(name);
    EXPECT_EQ(std::string(scheme.Name), name);
    EXPECT_TRUE(scheme.Network) << name;
    EXPECT_EQ(ParsePort(std::string(name) + "://10.0.0.1:4001").Scheme, name);
    EXPECT_NE(NetworkPortFormat().find(std::string(name) + "://HOST:PORT"), std::string::npos) << name;
  }
  EXPECT_FALSE(SchemeOf("no such scheme").Network) << "a name of no row is the serial port's";
}

// The link opened on a port argument asks for the line the argument names.
class OpenPortTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    Reg->Close();
    Line->Made.clear();
  }
  bool OpenOn(const std::string& arg, int32_t baud = 9600) { return Reg->Open(ConfigFor(arg, baud)); }
};

TEST_F(OpenPortTest, SerialPortOpensWithThePlatformsNameAndTheBaudRate) {
  ASSERT_TRUE(OpenOn("COM3", 19200));
  EXPECT_EQ(Line->Made, std::vector<std::string>{"serial"});
  EXPECT_EQ(Line->OpenedWith.Port.Device, ParsePort("COM3").Device);
  EXPECT_EQ(Line->OpenedWith.Baud, 19200);
  EXPECT_FALSE(Line->OpenedWith.Cts);
  EXPECT_TRUE(Reg->IsCOMPort());
  EXPECT_NE(Reg->COMHnd(), TLinkTesting::kInvalidHandle);
}

TEST_F(OpenPortTest, NetworkPortsOpenTheirOwnLine) {
  ASSERT_TRUE(OpenOn("udp://127.0.0.1:5000"));
  EXPECT_EQ(Line->Made, std::vector<std::string>{"udp"});
  EXPECT_EQ(Line->OpenedWith.Port.Address, "127.0.0.1");
  EXPECT_EQ(Line->OpenedWith.Port.Port, 5000);
  EXPECT_FALSE(Reg->IsCOMPort());
  EXPECT_NE(Reg->CSocket(), netio::kNoSocket);
  Reg->Close();

  const auto before = Line->Clock.Elapsed();
  ASSERT_TRUE(OpenOn("tcp://10.1.2.3:4001"));
  EXPECT_EQ(Line->Made.back(), "tcp");
  EXPECT_EQ(Line->OpenedWith.Port.Address, "10.1.2.3");
  EXPECT_FALSE(Reg->IsCOMPort());
  // A TCP link settles for 300 ms after connecting, on the link's clock.
  EXPECT_EQ(Line->Clock.Elapsed() - before, std::chrono::milliseconds(300));
}

// The remote port of an RFC 2217 line is set to the command line's baud
// rate; the link settles after connecting as over TCP.
TEST_F(OpenPortTest, Rfc2217PortOpensItsLineWithTheBaudRate) {
  const auto before = Line->Clock.Elapsed();
  ASSERT_TRUE(OpenOn("rfc2217://10.1.2.3:4001", 57600));
  EXPECT_EQ(Line->Made, std::vector<std::string>{"rfc2217"});
  EXPECT_EQ(Line->OpenedWith.Port.Address, "10.1.2.3");
  EXPECT_EQ(Line->OpenedWith.Port.Port, 4001);
  EXPECT_EQ(Line->OpenedWith.Baud, 57600);
  EXPECT_FALSE(Reg->IsCOMPort());
  EXPECT_NE(Reg->CSocket(), netio::kNoSocket);
  std::string addr;
  int32_t port = 0;
  Reg->GetEthInfo(addr, port);
  EXPECT_EQ(addr, "10.1.2.3");
  EXPECT_EQ(port, 4001);
  EXPECT_EQ(Line->Clock.Elapsed() - before, std::chrono::milliseconds(300));
}

TEST_F(OpenPortTest, MalformedNetworkPortOpensNothingAndSaysWhy) {
  EXPECT_FALSE(OpenOn("tcp://127.1:80"));
  EXPECT_TRUE(Line->Made.empty());
  EXPECT_EQ(Reg->OpenError(), kNetworkFormat);
}

// A network link whose line is not open still tries to send, and the send
// fails (253); a serial link with no port sends nothing and reports success.
TEST_F(OpenPortTest, ClosedNetworkLinkFailsToSendUnlikeAClosedSerialOne) {
  EXPECT_FALSE(Reg->Open(ConfigFor("udp://missing.invalid:5000")));
  EXPECT_EQ(Reg->OpenError(), "no such port");
  EXPECT_EQ(Reg->CSocket(), netio::kNoSocket);
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 253);
  EXPECT_FALSE(Reg->SendString("x"));
  uint8_t b = 0;
  EXPECT_FALSE(Reg->GetByte(b));
  Reg->Close();

  EXPECT_FALSE(Reg->Open(ConfigFor("missing")));
  EXPECT_EQ(Reg->OpenError(), "no such port");
  EXPECT_EQ(Reg->COMHnd(), TLinkTesting::kInvalidHandle);
  EXPECT_TRUE(Reg->SendString("x"));
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_Reset, "", p));
  EXPECT_TRUE(Line->Written.empty());
}

// The exchange runs the same over any line: here a fake TCP line.
TEST_F(OpenPortTest, ExchangeOverANetworkLineKeepsWhatFollowsTheReply) {
  ASSERT_TRUE(OpenOn("tcp://10.1.2.3:4001"));
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "599"}) + ReplyFrame('!', "02", "00", {"second"}));
  std::vector<std::string> p;
  p.push_back("2");
  Reg->CurrID = 0x20;
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(p, (std::vector<std::string>{"2", "599"}));
  EXPECT_EQ(Line->CountWritten('\x05'), 0);
}

}  // namespace

namespace {

// The exchange asks the line to mend itself after a failed send (253) or
// read (254) only: a break or time-out (252) and a bad reply (255) come
// over a working line.
TEST_F(OpenPortTest, ExchangeAsksForAReconnectionAfterFailedSendsAndReadsOnly) {
  TLinkConfig config = ConfigFor("tcp://10.1.2.3:4001");
  config.AskTO = 1;
  ASSERT_TRUE(Reg->Open(config));
  enum class Trouble { SendFails, ReadFails, DeviceSilent, DeviceTooSlow, Garbage };
  struct Row {
    Trouble trouble;
    uint8_t errNo;
    int reconnects;
  };
  const Row rows[] = {
      {.trouble = Trouble::SendFails, .errNo = 253, .reconnects = 1},
      {.trouble = Trouble::ReadFails, .errNo = 254, .reconnects = 1},
      {.trouble = Trouble::DeviceSilent, .errNo = 254, .reconnects = 1},
      {.trouble = Trouble::DeviceTooSlow, .errNo = 252, .reconnects = 0},
      {.trouble = Trouble::Garbage, .errNo = 255, .reconnects = 0},
  };
  for (const Row& row : rows) {
    Line->Script.clear();
    Line->FailWrites = row.trouble == Trouble::SendFails;
    Line->FailReads = row.trouble == Trouble::ReadFails;
    if (row.trouble == Trouble::DeviceSilent) Line->Silence(2);
    if (row.trouble == Trouble::DeviceTooSlow) {
      // Noise keeps the wait going past the answer time-out.
      Line->OnRead = [this] { Line->Clock.Pause(std::chrono::milliseconds(50)); };
      Line->Say(std::string(200, 'x'));
    }
    if (row.trouble == Trouble::Garbage) Line->Say("\x02garbage\x03zz");
    Line->Reconnects = 0;
    std::vector<std::string> p;
    p.push_back("2");
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p)) << static_cast<int>(row.trouble);
    EXPECT_EQ(Reg->ErrNo, row.errNo) << static_cast<int>(row.trouble);
    EXPECT_EQ(Line->Reconnects, row.reconnects) << static_cast<int>(row.trouble);
    Line->OnRead = nullptr;
  }
}

// One configuration opens the link: the line gets the port, the baud rate,
// the read time-out, the reconnection budget and the stop check; the frames
// carry its password; the answer wait is its own; and the link reports the
// port it was opened on.
TEST_F(OpenPortTest, OneConfigurationOpensTheLink) {
  TLinkConfig config;
  config.Port = ParsePort("rfc2217://[::1]:4001");
  config.Baud = 38400;
  config.Password = "AB";
  config.ReadTO = 250;
  config.AskTO = 7;
  config.ReconnectTimeout = 12;
  config.Stop = [] { return 15; };
  ASSERT_TRUE(Reg->Open(config)) << Reg->OpenError();
  EXPECT_EQ(Line->Made, std::vector<std::string>{"rfc2217"});
  EXPECT_EQ(Line->OpenedWith.Port.Address, "::1");
  EXPECT_EQ(Line->OpenedWith.Port.Port, 4001);
  EXPECT_EQ(Line->OpenedWith.Baud, 38400);
  EXPECT_EQ(Line->OpenedWith.ReadTO, 250);
  EXPECT_EQ(Line->OpenedWith.ReconnectTimeout, 12);
  ASSERT_TRUE(Line->OpenedWith.Stop);
  EXPECT_EQ(Line->OpenedWith.Stop(), 15);
  EXPECT_EQ(Reg->AskTO(), 7);
  std::string addr;
  int32_t port = 0;
  Reg->GetEthInfo(addr, port);
  EXPECT_EQ(addr, "::1");
  EXPECT_EQ(port, 4001);
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "599"}));
  std::vector<std::string> p;
  p.push_back("2");
  Reg->CurrID = 0x20;
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  SeenRequest r;
  ASSERT_TRUE(ParseRequest(Line->Written.back(), r, 2));
  EXPECT_EQ(r.Password, "AB");
}

// The configuration is given once: the open link takes the same one again
// as it is, refuses another (the line is not opened again and keeps its
// settings), and takes another once it was closed.
TEST_F(OpenPortTest, AnOpenLinkRefusesAnotherConfiguration) {
  const TLinkConfig first = ConfigFor("COM3", 19200);
  ASSERT_TRUE(Reg->Open(first));
  TLinkConfig same = first;
  same.Stop = [] { return 0; };  // not compared
  EXPECT_TRUE(Reg->Open(same));
  struct Row {
    const char* what;
    std::function<void(TLinkConfig&)> change;
  };
  const Row rows[] = {
      {"another port", [](TLinkConfig& c) { c.Port = ParsePort("tcp://10.1.2.3:4001"); }},
      {"another baud rate", [](TLinkConfig& c) { c.Baud = 9600; }},
      {"another password", [](TLinkConfig& c) { c.Password = "AB"; }},
      {"another code page", [](TLinkConfig& c) { c.Cp866 = false; }},
      {"another read time-out", [](TLinkConfig& c) { c.ReadTO = 100; }},
      {"another answer wait", [](TLinkConfig& c) { c.AskTO = 3; }},
      {"another reconnection budget", [](TLinkConfig& c) { c.ReconnectTimeout = 1; }},
      {"the session log", [](TLinkConfig& c) { c.Log = true; }},
  };
  for (const Row& row : rows) {
    TLinkConfig other = first;
    row.change(other);
    EXPECT_FALSE(Reg->Open(other)) << row.what;
    EXPECT_EQ(Reg->OpenError(), "the link is open with another configuration; it must be closed first") << row.what;
  }
  EXPECT_EQ(Line->Made.size(), 1u) << "the open line is kept";
  std::string com;
  int32_t baud = 0;
  bool cts = true, log = true;
  Reg->GetCOMPortInfo(com, baud, cts, log);
  EXPECT_EQ(com, ParsePort("COM3").Device);
  EXPECT_EQ(baud, 19200);
  EXPECT_FALSE(cts);
  EXPECT_FALSE(log);
  Reg->Close();
  EXPECT_TRUE(OpenOn("tcp://10.1.2.3:4001"));
  EXPECT_EQ(Line->Made.back(), "tcp");
}

// A connection made again is counted once an answer comes over it (one
// that a dying server accepted and closed at once does not count), and the
// line's reason for the failure is kept for the operator whether or not
// it was mended.
TEST_F(OpenPortTest, ReconnectionsAreCountedOnceAnAnswerComesAndTheLinesReasonKept) {
  ASSERT_TRUE(OpenOn("tcp://10.1.2.3:4001"));
  struct Row {
    bool mends;
    int counted;  // reconnections after the row
    bool lost;    // the link has no proven connection after the row
  };
  const Row rows[] = {{.mends = false, .counted = 0, .lost = false},  // a silent device: nothing to mend
                      {.mends = true, .counted = 0, .lost = true},    // made again, no answer over it yet
                      {.mends = true, .counted = 0, .lost = true}};
  for (const Row& row : rows) {
    Line->ReconnectMends = row.mends;
    Line->Trouble = "the server closed the connection";
    Line->Silence(2);
    std::vector<std::string> p;
    p.push_back("2");
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    EXPECT_EQ(Reg->ErrNo, 254);
    EXPECT_EQ(Reg->Reconnections(), row.counted);
    EXPECT_EQ(Reg->ConnectionLost(), row.lost);
    EXPECT_EQ(Reg->LineTrouble(), "the server closed the connection");
  }
  // A command that goes through leaves no reason behind, and proves the
  // connection made last.
  Line->Trouble.clear();
  Line->Say(ReplyFrame('#', "02", "00", {"2", "599"}));
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p)) << int(Reg->ErrNo);
  EXPECT_EQ(Reg->LineTrouble(), "");
  EXPECT_EQ(Reg->Reconnections(), 1);
  EXPECT_FALSE(Reg->ConnectionLost());
}

}  // namespace
