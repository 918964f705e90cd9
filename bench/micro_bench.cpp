// Micro-benchmarks of the helpers every exchange runs through: the check
// characters, parameter conversion, request frame building, reply parsing
// and the decoding of a 64-byte read chunk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "FrameCodec.h"
#include "Hex.h"
#include "DeviceCommands.h"
#include "Miscell.h"
#include "LinkTesting.h"
#include "Regist.h"

namespace {

constexpr int kChunk = 64;

// The bytes are k * 37 + 11 modulo 256, starting 0x0B, 0x30, 0x55. Because 37 is odd, all 64
// values differ, so a misplaced byte cannot pass for the right one.
std::string ChunkHex() {
  uint8_t bytes[kChunk];
  for (int k = 0; k < kChunk; ++k) bytes[k] = static_cast<uint8_t>((k * 37 + 11) & 0xFF);
  return HexText(bytes, kChunk);
}

// A device's answer to a 64-byte read: STX id code error hex FS ETX check.
std::string ReadReply() {
  return ReplyFrame(0x21, "91", "00", {ChunkHex()});
}

// Selector, address and byte count as decimal text; 61440 is 0xF000.
std::vector<std::string> ReadParams() {
  std::vector<std::string> p;
  p.push_back("2");
  p.push_back("61440");
  p.push_back("64");
  return p;
}

std::vector<std::string> WriteParams() {
  std::vector<std::string> p = ReadParams();
  p.push_back(ChunkHex());
  return p;
}

void BM_CalcBCC_ReadReply(benchmark::State& state) {
  const std::string reply = ReadReply();
  // Starts after STX and stops before the two check characters, three characters fewer than the
  // frame, so the range runs from the identifier through ETX.
  const std::string_view checked = std::string_view(reply).substr(1, reply.size() - 3);
  for (auto _ : state) benchmark::DoNotOptimize(CalcBCC(checked));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * checked.size()));
}
BENCHMARK(BM_CalcBCC_ReadReply);

void BM_ASCIIToCommand(benchmark::State& state) {
  // Arg 0 measures the five-digit address, Arg 1 the whole chunk; the label below must follow the
  // same choice.
  const std::string text = state.range(0) == 0 ? std::string("61440") : ChunkHex();
  for (auto _ : state) benchmark::DoNotOptimize(ASCIIToCommand(text, true));
  state.SetLabel(state.range(0) == 0 ? "address" : "128 hex digits");
}
BENCHMARK(BM_ASCIIToCommand)->Arg(0)->Arg(1);

void BM_BuildRequestFrame(benchmark::State& state) {
  const std::vector<std::string> params = state.range(0) == 0 ? ReadParams() : WriteParams();
  // The command has to match the parameters chosen above: 0x91 goes with the three read
  // parameters, 0x97 with the four of a write.
  for (auto _ : state) benchmark::DoNotOptimize(BuildRequestFrame(0x21, state.range(0) == 0 ? 0x91 : 0x97, params, kDefaultPassword, true));
  state.SetLabel(state.range(0) == 0 ? "read request" : "write request, 64 bytes");
}
BENCHMARK(BM_BuildRequestFrame)->Arg(0)->Arg(1);

void BM_AnalyzeCommand_ReadReply(benchmark::State& state) {
  const std::string reply = ReadReply();
  std::vector<std::string> fields;
  uint8_t code = 0, error = 0;
  char16_t id = 0;
  // Checked once before timing, so that the loop cannot report the speed of a rejected reply as
  // that of a parsed one.
  if (!TLinkTesting::AnalyzeCommand(reply, code, id, error, fields) || error != 0 || std::ssize(fields) != 1 ||
      fields.at(0) != ChunkHex()) {
    state.SkipWithError("the read reply does not parse");
    return;
  }
  for (auto _ : state) {
    TLinkTesting::AnalyzeCommand(reply, code, id, error, fields);
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_AnalyzeCommand_ReadReply);

void BM_DecodeChunk(benchmark::State& state) {
  std::vector<std::string> fields;
  fields.push_back(ChunkHex());
  std::vector<uint8_t> dest(kChunk);
  // dest starts zeroed and dest[1] must become 1 * 37 + 11 = 48, so a match shows that bytes were
  // really written.
  if (!DecodeChunk(fields, kChunk, dest.data()) || dest[1] != ((37 + 11) & 0xFF)) {
    state.SkipWithError("the chunk does not decode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeChunk(fields, kChunk, dest.data()));
    // Makes the compiler treat dest as read on each pass, so the stores into it cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_DecodeChunk);

}  // namespace

BENCHMARK_MAIN();
