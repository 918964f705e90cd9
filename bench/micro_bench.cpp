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
#include "Regist.h"

namespace {

constexpr int kChunk = 64;

std::string ChunkHex() {
  uint8_t bytes[kChunk];
  for (int k = 0; k < kChunk; ++k) bytes[k] = static_cast<uint8_t>((k * 37 + 11) & 0xFF);
  return HexText(bytes, kChunk);
}

// A device's answer to a 64-byte read: STX id code error hex FS ETX check.
std::string ReadReply() {
  return ReplyFrame(0x21, "91", "00", {ChunkHex()});
}

TParamList ReadParams() {
  TParamList p;
  p.Add("2");
  p.Add("61440");
  p.Add("64");
  return p;
}

TParamList WriteParams() {
  TParamList p = ReadParams();
  p.Add(ChunkHex());
  return p;
}

void BM_CalcBCC_ReadReply(benchmark::State& state) {
  const std::string reply = ReadReply();
  const std::string_view checked = std::string_view(reply).substr(1, reply.size() - 3);
  for (auto _ : state) benchmark::DoNotOptimize(CalcBCC(checked));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * checked.size()));
}
BENCHMARK(BM_CalcBCC_ReadReply);

void BM_ASCIIToCommand(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? std::string("61440") : ChunkHex();
  for (auto _ : state) benchmark::DoNotOptimize(ASCIIToCommand(text, true));
  state.SetLabel(state.range(0) == 0 ? "address" : "128 hex digits");
}
BENCHMARK(BM_ASCIIToCommand)->Arg(0)->Arg(1);

void BM_BuildRequestFrame(benchmark::State& state) {
  const TParamList params = state.range(0) == 0 ? ReadParams() : WriteParams();
  for (auto _ : state) benchmark::DoNotOptimize(BuildRequestFrame(0x21, state.range(0) == 0 ? 0x91 : 0x97, params, kDefaultPassword, true));
  state.SetLabel(state.range(0) == 0 ? "read request" : "write request, 64 bytes");
}
BENCHMARK(BM_BuildRequestFrame)->Arg(0)->Arg(1);

void BM_AnalyzeCommand_ReadReply(benchmark::State& state) {
  const std::string reply = ReadReply();
  TParamList fields;
  uint8_t code = 0, error = 0;
  char16_t id = 0;
  if (!TRegistrator::AnalyzeCommand(reply, code, id, error, fields) || error != 0 || fields.Count() != 1 ||
      fields.Get(0) != ChunkHex()) {
    state.SkipWithError("the read reply does not parse");
    return;
  }
  for (auto _ : state) {
    TRegistrator::AnalyzeCommand(reply, code, id, error, fields);
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_AnalyzeCommand_ReadReply);

void BM_DecodeChunk(benchmark::State& state) {
  TParamList fields;
  fields.Add(ChunkHex());
  std::vector<uint8_t> dest(kChunk);
  if (!DecodeChunk(fields, kChunk, dest.data()) || dest[1] != ((37 + 11) & 0xFF)) {
    state.SkipWithError("the chunk does not decode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeChunk(fields, kChunk, dest.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_DecodeChunk);

}  // namespace

BENCHMARK_MAIN();
