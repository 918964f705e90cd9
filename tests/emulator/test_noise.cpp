// Line noise: bits flipped in what the device sends and receives, seeded,
// counted, and over every transport.
#include <sys/socket.h>

#include <bit>
#include <map>
#include <set>

#include "fixture.h"

using namespace host;

namespace {

enum class Via { Pty, Tcp, Udp };

const char* Name(Via v) { return v == Via::Pty ? "pty" : v == Via::Tcp ? "tcp" : "udp"; }

struct Served {
  Served(regemu::Options o, Via via)
      : dev(std::move(o)),
        server(via == Via::Pty   ? regemu::Server::StartPty(dev)
               : via == Via::Tcp ? regemu::Server::StartTcp(dev)
                                 : regemu::Server::StartUdp(dev)),
        line(via == Via::Pty ? Channel::Pty(server->SlavePath())
                             : Channel::Net(via == Via::Tcp ? SOCK_STREAM : SOCK_DGRAM, server->Port())) {}
  regemu::Device dev;
  std::unique_ptr<regemu::Server> server;
  Channel line;
};

std::vector<std::string> NvrReads(int n, unsigned firstId = 0x20) {
  std::vector<std::string> v;
  for (int k = 0; k < n; ++k)
    v.push_back(Request(firstId + static_cast<unsigned>(k), 0x91, {kNvrSel, NvrAddress(64 * k), "64"}));
  return v;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x;
  return s;
}

// What a device without noise sends for these requests, one exchange at a time.
std::string CleanAnswers(regemu::Options o, const std::vector<std::string>& requests) {
  o.berOut = o.berIn = 0;
  PtyDevice d(std::move(o));
  std::string all;
  for (const auto& r : requests) {
    d.line.Send(r);
    all += d.line.ReadFrame();
  }
  return all;
}

// The bits in which two equally long byte strings differ, as a string of XORs.
std::string Mask(const std::string& a, const std::string& b) {
  std::string m(a.size(), '\0');
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m[i] = static_cast<char>(a[i] ^ b[i]);
  return m;
}

long Bits(const std::string& mask) {
  long n = 0;
  for (unsigned char c : mask) n += std::popcount(c);
  return n;
}

long TracedOut(const regemu::Device& d) {
  long n = 0;
  for (const auto& e : d.Trace()) n += e.flipsOut;
  return n;
}

}  // namespace

// At a rate of 1 every bit flips: each byte the device sends arrives
// inverted, on every transport, and every bit is counted, in the request's
// trace entry and in the totals. The resend on ENQ counts in the totals only.
TEST(Noise, RateOneInvertsEveryByteSentOnEveryTransport) {
  const std::vector<std::string> requests = {Request(0x20, 0x02, {"2"}), Request(0x21, 0x91, {"2", "128", "16"})};
  regemu::Options o;
  o.berOut = 1;
  const std::string clean = CleanAnswers(o, requests);
  const std::string lastReply = clean.substr(clean.find(STX, 1));
  for (Via via : {Via::Pty, Via::Tcp, Via::Udp}) {
    Served s(o, via);
    s.line.Send(Joined(requests));
    const std::string got = s.line.ReadBytes(clean.size());
    ASSERT_EQ(got.size(), clean.size()) << Name(via);
    EXPECT_EQ(Mask(got, clean), std::string(clean.size(), '\xFF')) << Name(via);
    const auto trace = s.dev.Trace();
    ASSERT_EQ(trace.size(), 2u) << Name(via);
    EXPECT_EQ(trace[0].flipsOut, static_cast<int>(8 * clean.find(STX, 1))) << Name(via);
    EXPECT_EQ(TracedOut(s.dev), static_cast<long>(8 * clean.size())) << Name(via);
    EXPECT_EQ(trace[0].flipsIn + trace[1].flipsIn, 0) << Name(via);

    s.line.Send(std::string(1, ENQ));
    const std::string resent = s.line.ReadBytes(lastReply.size());
    EXPECT_EQ(Mask(resent, lastReply), std::string(lastReply.size(), '\xFF')) << Name(via);
    EXPECT_EQ(s.dev.LineFlips().out, static_cast<long>(8 * (clean.size() + lastReply.size()))) << Name(via);
    EXPECT_EQ(s.dev.LineFlips().in, 0) << Name(via);
    s.dev.ClearTrace();
    EXPECT_EQ(s.dev.LineFlips().out, 0) << Name(via);
  }
}

// The handshake bytes count too: the ACK of ackfirst, the device's own ENQ
// and the noise before a reply are sent through the same noisy line.
TEST(Noise, RateOneInvertsHandshakeAndFaultBytes) {
  regemu::Options o;
  o.berOut = 1;
  o.enqWaitMs = 20;
  for (auto kind : {regemu::FaultKind::AckFirst, regemu::FaultKind::Enq, regemu::FaultKind::Noise}) {
    const std::string request = Request(0x20, 0x02, {"2"});
    regemu::Options quiet = o;
    quiet.berOut = 0;
    PtyDevice clean(quiet, {{.kind = kind}});
    clean.line.Send(request);
    const std::string cleanLead = clean.line.ReadBytes(1, Ms(500));
    PtyDevice noisy(o, {{.kind = kind}});
    noisy.line.Send(request);
    const std::string got = noisy.line.ReadBytes(cleanLead.size(), Ms(500)).substr(0, cleanLead.size());
    ASSERT_FALSE(cleanLead.empty()) << regemu::FaultKindName(kind);
    EXPECT_EQ(Mask(got, cleanLead), std::string(cleanLead.size(), '\xFF')) << regemu::FaultKindName(kind);
    EXPECT_EQ(noisy.dev.Trace().at(0).fault, regemu::FaultKindName(kind));
  }
}

// Same seed, same flips; another seed, other flips; a rate of 0 leaves the
// line clean. The counts always equal the bits that differ from a clean
// device's bytes.
TEST(Noise, SeededReproducibleAndCounted) {
  struct Case {
    uint32_t seed;
    double ber;
  };
  const Case cases[] = {{3, 0.01}, {3, 0.01}, {4, 0.01}, {3, 0}};
  const auto requests = NvrReads(20);
  std::vector<std::string> masks;
  for (const auto& c : cases) {
    regemu::Options o;
    o.seed = c.seed;
    o.berOut = c.ber;
    const std::string clean = CleanAnswers(o, requests);
    Served s(o, Via::Pty);
    s.line.Send(Joined(requests));
    const std::string got = s.line.ReadBytes(clean.size());
    ASSERT_EQ(got.size(), clean.size()) << c.seed << " " << c.ber;
    masks.push_back(Mask(got, clean));
    EXPECT_EQ(Bits(masks.back()), s.dev.LineFlips().out) << c.seed << " " << c.ber;
    EXPECT_EQ(TracedOut(s.dev), s.dev.LineFlips().out) << c.seed << " " << c.ber;
    EXPECT_EQ(s.dev.LineFlips().in, 0);
  }
  // 20 replies of 139 bytes at 1 %: about 220 flips.
  EXPECT_GT(Bits(masks[0]), 100);
  EXPECT_EQ(masks[0], masks[1]);
  EXPECT_NE(masks[0], masks[2]);
  EXPECT_EQ(Bits(masks[3]), 0);
}

// Noise has generators of its own: the fill pattern and the random faults
// stay what the same seeds give without it.
TEST(Noise, LeavesTheFillAndTheRandomFaultsAlone) {
  regemu::Options o;
  o.seed = 7;
  o.faultRate = 0.5;
  o.faultSeed = 11;
  o.faultKinds = {regemu::FaultKind::Noise, regemu::FaultKind::LowerHex, regemu::FaultKind::Error};
  std::vector<std::string> faults[2];
  std::vector<uint8_t> nvr[2], fram[2];
  for (int noisy = 0; noisy < 2; ++noisy) {
    o.berOut = noisy ? 0.02 : 0;
    Served s(o, Via::Pty);
    nvr[noisy] = s.dev.Nvr();
    fram[noisy] = s.dev.Fram();
    s.line.Send(Joined(NvrReads(30)));
    for (auto end = Clock::now() + Ms(2000); s.dev.Trace().size() < 30 && Clock::now() < end;) s.line.ReadChunk(Ms(20));
    for (const auto& e : s.dev.Trace()) faults[noisy].push_back(e.fault);
    if (noisy) {
      EXPECT_GT(s.dev.LineFlips().out, 0);
    }
  }
  EXPECT_EQ(faults[0].size(), 30u);
  EXPECT_EQ(faults[0], faults[1]);
  EXPECT_EQ(nvr[0], nvr[1]);
  EXPECT_EQ(fram[0], fram[1]);
}

// Noise on the way in reaches the device's parser: a request with a flipped
// bit fails the check characters and gets code 07 (never carried out), one
// whose STX or ETX was hit is not seen at all. Untouched requests are served
// as usual, and only writes answered 00 change the memory.
TEST(Noise, InputNoiseGivesCode07OrIsIgnored) {
  regemu::Options o;
  o.seed = 5;
  o.berIn = 0.0015;
  Served s(o, Via::Pty);
  const auto before = s.dev.Fram();
  std::string all;
  std::map<std::string, std::string> data;  // address -> hex written
  constexpr int kWrites = 120;
  for (int k = 0; k < kWrites; ++k) {
    std::string hex;
    for (int b = 0; b < 8; ++b) hex += Hex(static_cast<unsigned>(k * 8 + b + 1));
    data[std::to_string(8 * k)] = hex;
    all += Request(0x20 + static_cast<unsigned>(k % 64), 0x97, {"2", std::to_string(8 * k), "8", hex});
  }
  s.line.Send(all);
  s.line.ReadQuiet(Ms(200));
  const auto trace = s.dev.Trace();
  auto fram = s.dev.Fram();
  int refused07 = 0, served = 0;
  long tracedIn = 0;
  std::set<std::string> done;
  for (const auto& e : trace) {
    tracedIn += e.flipsIn;
    if (e.flipsIn == 0) {
      EXPECT_EQ(e.error, 0);
      ASSERT_EQ(e.params.size(), 4u);
      EXPECT_EQ(data[e.params[1]], e.params[3]);
    }
    if (e.error == 7) {
      EXPECT_GT(e.flipsIn, 0);
      ++refused07;
    }
    if (e.error == 0) {
      ++served;
      done.insert(e.params[1]);
    }
  }
  EXPECT_LE(tracedIn, s.dev.LineFlips().in);
  EXPECT_GT(refused07, 0);
  EXPECT_LT(static_cast<int>(trace.size()), kWrites) << "some request lost its STX or ETX";
  EXPECT_GT(served, kWrites / 2);
  for (int k = 0; k < kWrites; ++k) {
    const std::string addr = std::to_string(8 * k);
    std::vector<uint8_t> want(before.begin() + 8 * k, before.begin() + 8 * k + 8);
    if (done.count(addr)) {
      for (int b = 0; b < 8; ++b) want[static_cast<size_t>(b)] = static_cast<uint8_t>(k * 8 + b + 1);
    }
    EXPECT_EQ(std::vector<uint8_t>(fram.begin() + 8 * k, fram.begin() + 8 * k + 8), want) << "address " << addr;
  }
}

TEST(Noise, RatesOutsideZeroToOneAreRefused) {
  for (double bad : {-0.1, 1.5}) {
    regemu::Options o;
    o.berOut = bad;
    EXPECT_THROW(regemu::Device{o}, std::invalid_argument) << bad;
    o.berOut = 0;
    o.berIn = bad;
    EXPECT_THROW(regemu::Device{o}, std::invalid_argument) << bad;
  }
}
