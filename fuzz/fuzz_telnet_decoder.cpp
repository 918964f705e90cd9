// The Telnet side of an RFC 2217 line fed a server's bytes: option
// requests, subnegotiations of any length, doubled IAC, CR NUL, commands
// cut anywhere between two reads.
//
// Input: byte 0 decides whether our opening requests were sent first (bit
// 0) and whether the server's BINARY was agreed before the data (bit 1);
// byte 1 is a seed for where the bytes are cut into reads; the rest is what
// the server sends.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Telnet.h"

namespace {

using namespace telnet;

// What a session made of the server's bytes.
struct TDecoded {
  std::string Data;
  std::string Replies;
  std::vector<TComPortReply> ComPort;
};

TSession Fresh(uint8_t mode) {
  TSession s;
  if (mode & 1) s.Requests();
  if (mode & 2) {
    uint8_t will[] = {IAC, WILL, kBinary};
    s.Decode(will, 3, will);
    s.TakeReplies();
  }
  return s;
}

// Decodes the wire in reads cut at the given lengths (the rest in one
// read), draining the answers after each read as the line does.
TDecoded Decode(TSession& s, const std::vector<uint8_t>& wire, const std::vector<std::size_t>& cuts) {
  TDecoded d;
  std::size_t at = 0;
  std::size_t cut = 0;
  while (at < wire.size()) {
    std::size_t len = cut < cuts.size() ? cuts[cut++] : wire.size() - at;
    if (len > wire.size() - at) len = wire.size() - at;
    std::vector<uint8_t> buffer(wire.begin() + static_cast<std::ptrdiff_t>(at),
                                wire.begin() + static_cast<std::ptrdiff_t>(at + len));
    const int n = s.Decode(buffer.data(), static_cast<int>(buffer.size()), buffer.data());
    FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= len);
    d.Data.append(buffer.begin(), buffer.begin() + n);
    d.Replies += s.TakeReplies();
    const std::vector<TComPortReply> got = s.TakeComPortReplies();
    d.ComPort.insert(d.ComPort.end(), got.begin(), got.end());
    at += len;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  uint32_t seed = data[1] | 1u;
  const std::vector<uint8_t> wire(data + 2, data + size);

  // Reads of 1 to 16 bytes, from a small generator seeded by the input.
  std::vector<std::size_t> cuts;
  for (std::size_t total = 0; total < wire.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t len = 1 + (seed >> 16) % 16;
    cuts.push_back(len);
    total += len;
  }

  TSession whole = Fresh(mode);
  const TDecoded once = Decode(whole, wire, {});
  TSession pieces = Fresh(mode);
  const TDecoded cut = Decode(pieces, wire, cuts);

  // Where the reads are cut changes nothing.
  FUZZ_CHECK(once.Data == cut.Data);
  FUZZ_CHECK(once.Replies == cut.Replies);
  FUZZ_CHECK(once.ComPort.size() == cut.ComPort.size());
  for (std::size_t i = 0; i < once.ComPort.size(); ++i) {
    FUZZ_CHECK(once.ComPort[i].Code == cut.ComPort[i].Code && once.ComPort[i].Value == cut.ComPort[i].Value);
  }
  // Our answers are whole option commands, never more than one per command
  // the server sent, and a subnegotiation is kept to a message's length.
  FUZZ_CHECK(once.Replies.size() % 3 == 0);
  for (std::size_t i = 0; i < once.Replies.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(once.Replies[i + 1]);
    FUZZ_CHECK(static_cast<uint8_t>(once.Replies[i]) == IAC && verb >= WILL && verb <= DONT);
  }
  FUZZ_CHECK(once.Replies.size() <= wire.size());
  for (const TComPortReply& r : once.ComPort) FUZZ_CHECK(r.Value.size() <= 64);
  // Data never outgrows the wire.
  FUZZ_CHECK(once.Data.size() <= wire.size());
  return 0;
}
