// Answer reception over an in-memory serial line whose bytes, silences and
// read errors come from the fuzz input, followed by the reply analysis.
//
// Input: byte 0 selects the path (bits 0-1: GetBytes loop, SendCommandPrim,
// SendCommand with its extended-error requests; bit 2: WaitACK; bit 3: the
// first bytes up to 0xFE 0xFE are stale bytes already waiting), byte 1 is
// the read number at which the line fails (0: never); the rest is the
// device's output, where 0xFF 0x00 is a silence, 0xFF 0x01 b k ends the
// script with a flood of 2^(k mod 21) bytes b (at most 1 MiB), as fast as
// a network delivers them: an endless frame, a NUL or ENQ flood. The
// answer wait alone would let an answer grow to gigabytes; scripts/fuzz.sh
// runs this target with no allocation allowed above 1 MiB, which an answer
// that grew with a 1 MiB flood would need. 0xFF x, any other x, stands for
// the byte 0xFF.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "FakeLine.h"
#include "FuzzCommon.h"

namespace {

// The fake line and the link over it, made once for the fuzzer's process,
// as one run has one link object.
struct TFuzzLink {
  std::shared_ptr<FakeLine> Line = std::make_shared<FakeLine>();
  TLinkTesting Reg {FakeLines(Line), Line->Clock};
};

TFuzzLink& OpenOnce() {
  static TFuzzLink link;
  static const bool opened = [] {
    return link.Reg.Open(ConfigFor("fuzz"));
  }();
  FUZZ_CHECK(opened);
  return link;
}

void CheckReceived(bool ok, const std::string& answer) {
  if (!ok) return;
  if (answer == std::string(1, sACK)) return;
  // A complete frame: STX, then no further STX, ETX and two check characters.
  FUZZ_CHECK(answer.size() >= 4 && answer[0] == sSTX);
  FUZZ_CHECK(answer.find(sSTX, 1) == std::string::npos);
  FUZZ_CHECK(answer[answer.size() - 3] == sETX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLink& fuzzLink = OpenOnce();
  const std::shared_ptr<FakeLine>& Line = fuzzLink.Line;
  if (size < 2) return 0;
  const int path = data[0] & 3;
  const bool waitAck = data[0] & 4;
  const bool stale = data[0] & 8;
  const int failAt = data[1];

  *Line = FakeLine{};
  std::string piece;
  bool inStale = stale;
  uint8_t floodByte = 0;
  std::size_t floodLeft = 0;
  for (size_t i = 2; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xFF && i + 3 < size && data[i + 1] == 0x01) {
      floodByte = data[i + 2];
      floodLeft = std::size_t {1} << (data[i + 3] % 21);
      break;
    }
    if (inStale && b == 0xFE && i + 1 < size && data[i + 1] == 0xFE) {
      Line->Stale = piece;
      piece.clear();
      inStale = false;
      ++i;
      continue;
    }
    if (b == 0xFF && i + 1 < size) {
      ++i;
      if (data[i] == 0x00) {
        if (!piece.empty()) Line->Say(piece);
        piece.clear();
        if (!inStale) Line->Silence();
        continue;
      }
    }
    piece += static_cast<char>(b);
  }
  if (!piece.empty()) {
    if (inStale) Line->Stale = piece;
    else Line->Say(piece);
  }
  int reads = 0;
  if (floodLeft > 0) Line->ByteTime = std::chrono::nanoseconds(100);
  Line->OnRead = [&Line, &reads, failAt, floodByte, &floodLeft] {
    if (failAt) Line->FailReads = ++reads >= failAt;
    // The flood comes in pieces, and what the host wrote (a NAK for each
    // ENQ) is not kept, so that the harness holds little of either.
    if (Line->Written.size() > 1024) Line->Written.clear();
    if (floodLeft > 0 && Line->Script.empty() && Line->Stale.empty()) {
      // Small pieces: the fake line takes each byte off the front of one.
      const std::size_t piece = std::min<std::size_t>(floodLeft, 16);
      Line->Say(std::string(piece, static_cast<char>(floodByte)));
      floodLeft -= piece;
    }
  };

  TLinkTesting& reg = fuzzLink.Reg;
  reg.WaitACK = waitAck;
  reg.IsShowMBox = path == 2;
  reg.CurrID = 0x20;
  switch (path) {
    case 0:
    case 3: {
      // Bounded: every call takes at least one scripted piece or ends the
      // script's last silence.
      for (int n = 0; n < 64 && (!Line->Script.empty() || floodLeft > 0); ++n) {
        std::string answer;
        const bool ok = reg.GetBytes(answer);
        CheckReceived(ok, answer);
        uint8_t code = 0x91, err = 0;
        char16_t id = 0xFFFF;
        std::vector<std::string> params;
        TLinkTesting::AnalyzeCommand(answer, code, id, err, params);
        if (Line->FailReads) break;
      }
      break;
    }
    case 1:
    case 2: {
      std::vector<std::string> params;
      params.push_back("3");
      params.push_back("61440");
      params.push_back("64");
      TCommandResult result;
      const bool ok = path == 1 ? reg.SendCommandPrim(COMM_ReadMem, "", params)
                                : (result = reg.SendCommand(COMM_ReadMem, "", params)).Ok;
      // Success means a reply frame with error code 0 was taken. After a
      // failed SendCommand, ErrNo is the outcome of the last exchange made,
      // which is 0 when an extended-error request succeeded; the failure
      // then shows in the composed description and the command's own code.
      if (ok) FUZZ_CHECK(reg.ErrNo == 0);
      else if (path == 1) FUZZ_CHECK(reg.ErrNo != 0);
      else FUZZ_CHECK(!result.Description.empty() && result.Code != 0);
      break;
    }
  }
  Line->OnRead = nullptr;
  return 0;
}
