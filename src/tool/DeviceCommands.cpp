// The transfer's commands, asked again where that is safe, and the run's
// evidence of a noisy line.
#include "DeviceCommands.h"

#include <algorithm>

#include "Hex.h"
#include "Miscell.h"
#include "Reasons.h"
#include "Regist.h"

namespace {

std::string ChunkRequest(const char* action, const TChunkPlace& place) {
  return std::string(action) + " of " + std::to_string(place.Count) + " bytes of " + place.Area + " at offset " +
         std::to_string(place.Offs);
}

// Codes with which the device says the request itself reached it damaged
// or incomplete, so it was not carried out and asking again is safe: its
// communication buffer overflowed (04), a byte of it timed out (05), its
// check characters were wrong (07).
bool RequestArrivedDamaged(uint8_t code) { return code == 0x04 || code == 0x05 || code == 0x07; }

}  // namespace

TDeviceCommands::TDeviceCommands(TRegistrator& link, TParamList& params, const TSettings& settings,
                                 const TToolConsole& console, TStopCheck stop)
    : Link(link), Params(params), Settings(settings), Console(console), Stop(std::move(stop)) {
  Base = Link.LineNoise();
}

bool TDeviceCommands::Noisy() const {
  const TRegistrator::TLineNoise& now = Link.LineNoise();
  return SawNoise || now.Spoiled() > Base.Spoiled() || now.StrayBytes > Base.StrayBytes ||
         now.LostRequests > Base.LostRequests;
}

// The operator hears of the noise when it shows, not only at the end: a
// run that slows down for it says why.
void TDeviceCommands::TellNoise() {
  if (Told || NoiseNotice.empty() || !Noisy()) return;
  Told = true;
  Console.Reason(NoiseNotice);
}

bool TDeviceCommands::Confirming() const {
  switch (Settings.LineCheck) {
    case TLineCheck::Always: return true;
    case TLineCheck::Off: return false;
    case TLineCheck::Auto: return Noisy();
  }
  return false;
}

uint32_t TDeviceCommands::SpoiledReplies() const {
  return Link.LineNoise().Spoiled() - Base.Spoiled() + Unusable + Disagreed;
}

// At least two readings are needed to confirm a chunk.
int TDeviceCommands::Readings() const { return std::max(2, static_cast<int>(Settings.ChunkAttempts)); }

bool TDeviceCommands::Stopped() {
  if (Stop) Signal = Stop();
  return Signal != 0;
}

// After a failed command: a failure of the link (or of the extended-error
// request) and a request that arrived damaged are passing. On a line that
// has shown noise any refusal may be the line's doing, as a garbled byte
// can turn a valid request into a refused one under check characters that
// still agree; elsewhere a refusal is the device's answer.
bool TDeviceCommands::AskAgain(const TCommandResult& result) const {
  if (result.LineFailed) return true;
  if (RequestArrivedDamaged(result.Code)) return true;
  return Noisy();
}

void TDeviceCommands::NoteAnswer(const TCommandResult& result) {
  if (!result.Ok && !result.LineFailed && RequestArrivedDamaged(result.Code)) {
    ++Damaged;
    SawNoise = true;
  }
}

std::string TDeviceCommands::LineCauses() const {
  if (!Noisy()) return "";
  return "\nThe line garbled data in this run (" + NoiseSummary() +
         "). Likely causes: noise on the cable (too long, unshielded, a loose connector, a motor nearby), a poor "
         "USB-serial adapter, a wrong baud rate.";
}

std::string TDeviceCommands::NoiseSummary() const {
  std::string s = std::to_string(SpoiledReplies()) + " replies spoiled";
  // A request the device never saw reached it too damaged to be taken for one.
  const uint32_t damaged = Damaged + Link.LineNoise().LostRequests - Base.LostRequests;
  if (damaged > 0) s += ", " + std::to_string(damaged) + " requests that reached the device damaged";
  if (Link.LineNoise().StrayBytes > Base.StrayBytes) s += ", stray bytes between replies";
  return s;
}

TRunCounts TDeviceCommands::Counts() const {
  TRunCounts counts;
  counts.Commands = Sent;
  counts.AttemptsRepeated = Repeated;
  counts.RepliesSpoiled = SpoiledReplies();
  counts.ChunksConfirmed = Confirmed;
  return counts;
}

TAsked TDeviceCommands::Ask(uint8_t command, const std::vector<std::string>& params, const std::string& request,
                            const std::function<bool()>& usable, const std::function<std::string()>& unusableText) {
  for (int attempt = 1;; ++attempt) {
    // No new exchange once the operator asked the run to stop.
    if (Stopped()) return TAsked::Interrupted;
    ++Sent;
    if (attempt > 1) ++Repeated;
    Params.Clear();
    for (const std::string& p : params) Params.Add(p);
    const TCommandResult result = Link.SendCommand(command, "", Params);
    NoteAnswer(result);
    TellNoise();
    if (result.Ok) {
      if (usable()) return TAsked::Done;
      ++Unusable;
      SawNoise = true;
      TellNoise();
    } else if (!AskAgain(result)) {
      Console.Reason(request + " failed: " + CommandFailureText(Link, result) + LineCauses());
      return TAsked::Failed;
    }
    if (attempt >= Settings.ChunkAttempts) {
      // Only the last attempt's reply is still at hand to say what went wrong.
      Console.Reason(request + " gave no usable answer in " + std::to_string(attempt) +
                     (attempt == 1 ? " attempt" : " attempts") + " (ChunkAttempts); the last: " + (result.Ok ? unusableText() : CommandFailureText(Link, result)) +
                     LineCauses());
      return TAsked::Failed;
    }
  }
}

TAsked TDeviceCommands::QuerySize(int32_t& framSize) {
  int32_t info = 0;
  const TAsked asked = Ask(
      COMM_GetInfo, {"2"}, "The size query (information request)",
      [&] { return Params.Count() >= 2 && ParseInteger(Params.Get(1), info); },
      [] { return std::string("the device's information reply holds no memory size"); });
  if (asked == TAsked::Done) framSize = info < 600 ? 65536 : 32768;
  return asked;
}

TAsked TDeviceCommands::ConfirmSize(int32_t sizeUsed) {
  std::vector<int32_t> seen {sizeUsed};
  for (int reading = 1; reading < Readings(); ++reading) {
    int32_t size = 0;
    if (const TAsked asked = QuerySize(size); asked != TAsked::Done) return asked;
    if (std::count(seen.begin(), seen.end(), size) > 0) {
      if (size == sizeUsed) return TAsked::Done;
      Console.Reason("The device's memory size was misread at the start of the run: the line garbled the size "
                     "query's reply (" + std::to_string(sizeUsed) + " bytes of FRAM were taken, the device has " +
                     std::to_string(size) + "). Run the same command again." + LineCauses());
      return TAsked::Failed;
    }
    ++Disagreed;
    seen.push_back(size);
  }
  Console.Reason("The size query gave no two equal answers in " + std::to_string(Readings()) + " readings" +
                 LineCauses());
  return TAsked::Failed;
}

TAsked TDeviceCommands::ReadOnce(const TChunkPlace& place, std::vector<uint8_t>& bytes) {
  bytes.assign(static_cast<std::size_t>(place.Count), 0);
  return Ask(
      COMM_ReadMem, {place.Sel, std::to_string(place.Address), std::to_string(place.Count)},
      ChunkRequest("The read", place), [&] { return DecodeChunk(Params, place.Count, bytes.data()); },
      [&] { return UnusableDataText(Params, place.Count); });
}

TAsked TDeviceCommands::Read(const TChunkPlace& place, uint8_t* dest, bool& confirmed) {
  confirmed = false;
  std::vector<uint8_t> first;
  if (const TAsked asked = ReadOnce(place, first); asked != TAsked::Done) return asked;
  std::copy(first.begin(), first.end(), dest);
  if (!Confirming()) return TAsked::Done;
  const TAsked asked = Confirm(place, dest);
  confirmed = asked == TAsked::Done;
  return asked;
}

TAsked TDeviceCommands::Confirm(const TChunkPlace& place, uint8_t* held) {
  std::vector<std::vector<uint8_t>> seen {std::vector<uint8_t>(held, held + place.Count)};
  for (int reading = 1; reading < Readings(); ++reading) {
    std::vector<uint8_t> bytes;
    if (const TAsked asked = ReadOnce(place, bytes); asked != TAsked::Done) return asked;
    if (std::find(seen.begin(), seen.end(), bytes) != seen.end()) {
      std::copy(bytes.begin(), bytes.end(), held);
      ++Confirmed;
      return TAsked::Done;
    }
    // Two readings of one chunk differ: the line changed one of them under
    // check characters that still agreed.
    ++Disagreed;
    SawNoise = true;
    TellNoise();
    seen.push_back(std::move(bytes));
  }
  Console.Reason(ChunkRequest("The read", place) + " gave no two equal readings in " + std::to_string(Readings()) +
                 " readings (ChunkAttempts)" + LineCauses());
  return TAsked::Failed;
}

TAsked TDeviceCommands::WriteOnce(const TChunkPlace& place, const uint8_t* data) {
  // A write of the same bytes to the same address may be repeated: it
  // leaves the device as one write would.
  return Ask(
      COMM_WriteMem,
      {place.Sel, std::to_string(place.Address), std::to_string(place.Count),
       HexText(data, static_cast<std::size_t>(place.Count))},
      ChunkRequest("The write", place), [] { return true; }, [] { return std::string(); });
}

TAsked TDeviceCommands::Mend(const TChunkPlace& place, const uint8_t* data, const TChunkPlace& readBack) {
  ++Disagreed;
  SawNoise = true;
  TellNoise();
  return Write(place, data, readBack);
}

TAsked TDeviceCommands::Write(const TChunkPlace& place, const uint8_t* data, const TChunkPlace& readBack) {
  for (int round = 1;; ++round) {
    if (const TAsked asked = WriteOnce(place, data); asked != TAsked::Done) return asked;
    if (!Confirming()) return TAsked::Done;
    std::vector<uint8_t> back;
    if (const TAsked asked = ReadOnce(readBack, back); asked != TAsked::Done) return asked;
    if (std::equal(back.begin(), back.end(), data)) {
      ++Confirmed;
      return TAsked::Done;
    }
    // The write did not land as sent, or the reading back was garbled:
    // either way the same bytes go again.
    ++Disagreed;
    SawNoise = true;
    TellNoise();
    if (round >= Readings()) {
      Console.Reason(ChunkRequest("The write", place) + " read back different from the image " +
                     std::to_string(round) + " times (ChunkAttempts)" + LineCauses());
      return TAsked::Failed;
    }
  }
}
