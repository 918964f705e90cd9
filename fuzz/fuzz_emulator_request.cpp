// The emulator's request reassembly and parsing: arbitrary bytes fed to a
// session in arbitrary pieces, with random faults on, then every scheduled
// piece of output taken.
//
// Input: byte 0 picks the transport, the FRAM size and line noise in
// either direction, byte 1 the fault seed, byte 2 the size of the pieces
// fed; the rest is what the host sends.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCommon.h"
#include "engine.h"

using regemu::detail::Clock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  regemu::Options o;
  o.infoNumber = data[0] & 1 ? 600 : 599;
  o.faultRate = (data[0] & 2) ? 0.5 : 0;
  o.faultSeed = data[1];
  o.faultKinds = {regemu::FaultKind::Error,   regemu::FaultKind::Silent,    regemu::FaultKind::Noise,
                  regemu::FaultKind::Enq,     regemu::FaultKind::AckFirst,  regemu::FaultKind::BadBcc,
                  regemu::FaultKind::LowerBcc, regemu::FaultKind::ForeignId, regemu::FaultKind::Split,
                  regemu::FaultKind::Drop,    regemu::FaultKind::LowerHex};
  o.berOut = data[0] & 0x40 ? 0.01 : 0;
  o.berIn = data[0] & 0x80 ? 0.01 : 0;
  const auto transport = static_cast<regemu::detail::Transport>((data[0] >> 2) % 3);
  const size_t step = data[2] ? data[2] : 1;
  regemu::Device dev(o);
  regemu::detail::Session s(dev, transport);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  Clock::time_point now{};
  regemu::detail::Piece pc;
  for (size_t at = 0; at < bytes.size(); at += step) {
    s.Feed(bytes.substr(at, step), now);
    now += std::chrono::milliseconds(10);
    while (s.PopDue(now, pc)) {
    }
  }
  // Whatever is still owed goes out in bounded time once the host asks.
  for (int n = 0; n < 8; ++n) {
    now += std::chrono::seconds(1);
    while (s.PopDue(now, pc)) {
    }
    s.Feed(std::string_view("\x05\x15", 2), now);
  }
  // Memory sizes never change, whatever was written.
  FUZZ_CHECK(dev.Nvr().size() == 4096);
  FUZZ_CHECK(static_cast<int>(dev.Fram().size()) == dev.FramSize());
  FUZZ_CHECK(dev.Trace().size() <= bytes.size() / 7);
  // Flips traced per request are a part of the totals, never more.
  long tracedIn = 0, tracedOut = 0;
  for (const auto& e : dev.Trace()) {
    tracedIn += e.flipsIn;
    tracedOut += e.flipsOut;
  }
  FUZZ_CHECK(tracedIn <= dev.LineFlips().in && tracedOut <= dev.LineFlips().out);
  FUZZ_CHECK((o.berIn > 0 || dev.LineFlips().in == 0) && (o.berOut > 0 || dev.LineFlips().out == 0));
  return 0;
}
