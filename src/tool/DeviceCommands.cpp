// The transfer's commands, asked again where that is safe, the run's
// evidence of a noisy line or of a connection made again, and what that
// evidence asks for.
#include "DeviceCommands.h"

#include <algorithm>
#include <cstring>

#include "DeviceMemory.h"
#include "Hex.h"
#include "Miscell.h"
#include "Reasons.h"
#include "Regist.h"
#include "TextParse.h"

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

bool Holds(const std::vector<uint8_t>& reading, const uint8_t* bytes) {
  return std::equal(reading.begin(), reading.end(), bytes);
}

std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

TDeviceCommands::TDeviceCommands(TRegistrator& link, const TSettings& settings, const TToolConsole& console,
                                 TStopCheck stop)
    : Link(link), Settings(settings), Console(console), Stop(std::move(stop)) {
  Base = Link.LineNoise();
  BaseReconnections = Link.Reconnections();
}

// ---------------------------------------------------------------------------
// The evidence.

bool TDeviceCommands::Noisy() const {
  const TRegistrator::TLineNoise& now = Link.LineNoise();
  return SawNoise || now.Spoiled() > Base.Spoiled() || now.StrayBytes > Base.StrayBytes ||
         now.LostRequests > Base.LostRequests;
}

int TDeviceCommands::Reconnections() const { return Link.Reconnections() - BaseReconnections; }

// A connection made again may lead to another device (a swapped cable, a
// changed port map on a server): what came before it is evidence to check,
// as after noise.
bool TDeviceCommands::Confirming() const {
  switch (Settings.LineCheck) {
    case TLineCheck::Always: return true;
    case TLineCheck::Off: return false;
    case TLineCheck::Auto: return Noisy() || Reconnections() > 0;
  }
  return false;
}

// Two readings of one thing differ: the line changed one of them under
// check characters that still agreed (or a write did not land as sent).
void TDeviceCommands::NoteDisagreement() {
  ++Disagreed;
  SawNoise = true;
  TellNoise();
}

void TDeviceCommands::SetNoiseNotice(TRunKind kind) {
  NoiseNotice.clear();
  if (Settings.LineCheck == TLineCheck::Off) return;
  const std::string garbling = "The line is garbling replies; ";
  if (Settings.LineCheck == TLineCheck::Auto && kind != TRunKind::Comparison) {
    NoiseNotice = garbling +
                  (kind == TRunKind::Restore ? "every chunk will be read back once all are written"
                                             : "every chunk is now read twice") +
                  ", which is slower.";
  } else {
    NoiseNotice = garbling + "the spoiled ones are asked again, which is slower.";
  }
}

// The operator hears of the noise when it shows, not only at the end: a
// run that slows down for it says why.
void TDeviceCommands::TellNoise() {
  if (Told || NoiseNotice.empty() || !Noisy()) return;
  Told = true;
  Console.Note(NoiseNotice);
}

// At least two readings are needed to confirm a chunk.
int TDeviceCommands::Readings() const { return std::max(2, static_cast<int>(Settings.ChunkAttempts)); }

bool TDeviceCommands::Stopped() {
  if (Stop) Signal = Stop();
  return Signal != 0;
}

// ---------------------------------------------------------------------------
// What the operator is told.

namespace {

std::string Counted(uint32_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

}  // namespace

std::string TDeviceCommands::NoiseSummary() const {
  const uint32_t spoiled = Link.LineNoise().Spoiled() - Base.Spoiled() + Unusable + Disagreed;
  std::string s = "The line garbled data in this run (" + Counted(spoiled, " reply spoiled", " replies spoiled");
  // A request the device never saw reached it too damaged to be taken for one.
  const uint32_t damaged = Damaged + Link.LineNoise().LostRequests - Base.LostRequests;
  if (damaged > 0) {
    s += ", " + Counted(damaged, " request that reached the device damaged", " requests that reached the device damaged");
  }
  if (Link.LineNoise().StrayBytes > Base.StrayBytes) s += ", stray bytes between replies";
  return s + ")";
}

// A password shorter than the device's garbles every request the same way
// (the device takes the request's first bytes for the rest of it): no
// request met from the first on, each refused or damaged, says so; the
// device's own refusal of the password (06) needs no guess.
std::string TDeviceCommands::LineCauses(const TCommandResult* last) const {
  const bool garbled = Refused > 0 || Noisy();
  const bool password = last && !Met && (garbled ? last->LineFailed || last->Code != 6 : last->Code == kErrRead);
  const std::string guess = password ? "\n" + PasswordCauseText(Settings, !garbled) : "";
  if (!Noisy()) return guess;
  return "\n" + NoiseSummary() +
         ". Likely causes: noise on the cable (too long, unshielded, a loose connector, a motor nearby), a poor "
         "USB-serial adapter, a wrong baud rate." + guess;
}

// A serial port is opened again (a USB adapter back on the bus), a
// network line's connection is made again: the same evidence, told as what
// happened.
std::string TDeviceCommands::ReconnectionText() const {
  const int n = Reconnections();
  const std::string times = std::to_string(n) + (n == 1 ? " time" : " times") + " in this run";
  return (Link.IsCOMPort() ? "the port was opened again " : "the connection was re-established ") + times;
}

std::string TDeviceCommands::MovedText(const TChunkPlace& place, const std::string& before) const {
  const bool serial = Link.IsCOMPort();
  return Capitalized(ReconnectionText()) + ", and the device behind it now answers otherwise than before: " +
         place.Area + " at offset " + std::to_string(place.Offs) + " was " + before + " before the " +
         (serial ? "reopening" : "reconnection") + " and reads otherwise after it. It may be another register (" +
         (serial ? "another adapter or register on the port" : "a swapped cable, a changed port map on the server") +
         ") or memory that changed meanwhile.";
}

std::string TDeviceCommands::NoiseText(const std::string& what) const {
  return Noisy() ? NoiseSummary() + "; " + what + "." : "";
}

std::string TDeviceCommands::ConfirmationText(const std::string& what) const {
  if (!Confirming()) return "";
  if (Noisy()) return NoiseText(what);
  // The count of reconnections is the run's last word; this says only why.
  if (Settings.LineCheck == TLineCheck::Auto) {
    return std::string(Link.IsCOMPort() ? "As the port was opened again, " : "As the connection was made again, ") +
           what + ".";
  }
  return "LineCheck = always: " + what + ".";
}

TRunCounts TDeviceCommands::Counts() const {
  TRunCounts counts;
  counts.Commands = Sent;
  counts.AttemptsRepeated = Repeated;
  counts.RepliesSpoiled = Link.LineNoise().Spoiled() - Base.Spoiled() + Unusable + Disagreed;
  counts.ChunksConfirmed = Confirmed;
  return counts;
}

// ---------------------------------------------------------------------------
// One command with its attempts.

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
  Met = Met || result.Ok;
  if (!result.Ok && !result.LineFailed) ++Refused;
  if (!result.Ok && !result.LineFailed && RequestArrivedDamaged(result.Code)) {
    ++Damaged;
    SawNoise = true;
  }
}

TAsked TDeviceCommands::Ask(uint8_t command, const std::vector<std::string>& params, const std::string& request,
                            const std::function<bool(const TFields&)>& usable,
                            const std::function<std::string(const TFields&)>& unusableText) {
  for (int attempt = 1;; ++attempt) {
    // No new exchange once the operator asked the run to stop.
    if (Stopped()) return TAsked::Interrupted;
    ++Sent;
    if (attempt > 1) ++Repeated;
    const TCommandResult result = Link.SendCommand(command, params);
    NoteAnswer(result);
    TellNoise();
    if (result.Ok) {
      if (usable(result.Fields)) return TAsked::Done;
      ++Unusable;
      SawNoise = true;
      TellNoise();
    } else if (!AskAgain(result)) {
      Console.Reason(request + " failed: " + CommandFailureText(Link, result, Settings.File) + LineCauses(&result));
      return TAsked::Failed;
    }
    if (attempt >= Settings.ChunkAttempts) {
      // Only the last attempt's reply is still at hand to say what went wrong.
      Console.Reason(request + " gave no usable answer in " + std::to_string(attempt) +
                     (attempt == 1 ? " attempt" : " attempts") + " (ChunkAttempts); the last: " +
                     (result.Ok ? unusableText(result.Fields) : CommandFailureText(Link, result, Settings.File)) +
                     RelayCauseText(Link, result) + LineCauses(&result));
      return TAsked::Failed;
    }
  }
}

TAsked TDeviceCommands::QuerySize(int32_t& framSize) {
  int32_t info = 0;
  const TAsked asked = Ask(
      COMM_GetInfo, {"2"}, "The size query (information request)",
      [&](const TFields& fields) { return fields.size() >= 2 && ParseInteger(fields[1], info); },
      [](const TFields&) { return std::string("the device's information reply holds no memory size"); });
  if (asked == TAsked::Done) framSize = FramSizeOfInfo(info);
  return asked;
}

TAsked TDeviceCommands::ReadOnce(const TChunkPlace& place, TReading& bytes) {
  bytes.assign(static_cast<std::size_t>(place.Count), 0);
  return Ask(
      COMM_ReadMem, {place.Sel, std::to_string(place.Address), std::to_string(place.Count)},
      ChunkRequest("The read", place),
      [&](const TFields& fields) { return DecodeChunk(fields, place.Count, bytes.data()); },
      [&](const TFields& fields) { return UnusableDataText(fields, place.Count); });
}

TAsked TDeviceCommands::Write(const TChunkPlace& place, const uint8_t* data, TChunkNote& note) {
  const TAsked asked = Ask(
      COMM_WriteMem,
      {place.Sel, std::to_string(place.Address), std::to_string(place.Count),
       HexText(data, static_cast<std::size_t>(place.Count))},
      ChunkRequest("The write", place), [](const TFields&) { return true; },
      [](const TFields&) { return std::string(); });
  Note(note);
  return asked;
}

TAsked TDeviceCommands::WriteUnlessHeld(const TChunkPlace& place, const uint8_t* data, uint8_t* held,
                                        TChunkNote& note, bool& skipped) {
  skipped = held && std::equal(held, held + place.Count, data);
  if (skipped) return TAsked::Done;
  if (const TAsked asked = Write(place, data, note); asked != TAsked::Done) return asked;
  if (held) std::copy(data, data + place.Count, held);
  return TAsked::Done;
}

// ---------------------------------------------------------------------------
// Readings until two agree: the one rule behind every confirmation.

// Takes readings until one equals an earlier one, those in seen counting
// (a reading held already, or the bytes expected), and leaves it in
// agreed. A reading that agrees with none before it is the line's doing or
// a write that did not land; ChunkAttempts readings in all at most.
template <class T>
TAsked TDeviceCommands::UntilTwoAgree(std::vector<T> seen, const std::function<TAsked(T&)>& take,
                                      const std::string& request, T& agreed) {
  for (auto reading = static_cast<int>(seen.size()); reading < Readings(); ++reading) {
    T now {};
    if (const TAsked asked = take(now); asked != TAsked::Done) return asked;
    if (std::find(seen.begin(), seen.end(), now) != seen.end()) {
      agreed = std::move(now);
      return TAsked::Done;
    }
    if (!seen.empty()) NoteDisagreement();
    seen.push_back(std::move(now));
  }
  Console.Reason(request + " gave no two equal readings in " + std::to_string(Readings()) +
                 " readings (ChunkAttempts)" + LineCauses());
  return TAsked::Failed;
}

TAsked TDeviceCommands::ReadUntilTwoAgree(const TChunkPlace& place, std::vector<TReading> seen, TReading& agreed) {
  return UntilTwoAgree<TReading>(
      std::move(seen), [&](TReading& bytes) { return ReadOnce(place, bytes); }, ChunkRequest("The read", place),
      agreed);
}

// A chunk held from one reading: confirmed by a second that agrees with it
// (or, failing that, by two later ones that agree).
TAsked TDeviceCommands::Confirm(THeldChunk& chunk) {
  TReading agreed;
  const TChunkPlace& place = chunk.Place;
  const TAsked asked = ReadUntilTwoAgree(place, {TReading(chunk.Bytes, chunk.Bytes + place.Count)}, agreed);
  if (asked != TAsked::Done) return asked;
  std::copy(agreed.begin(), agreed.end(), chunk.Bytes);
  MarkConfirmed(*chunk.Note);
  return TAsked::Done;
}

// The size asked again: the first answer was taken on trust.
TAsked TDeviceCommands::ConfirmSize(int32_t sizeUsed) {
  int32_t size = 0;
  const TAsked asked = UntilTwoAgree<int32_t>(
      {sizeUsed}, [&](int32_t& s) { return QuerySize(s); }, "The size query", size);
  if (asked != TAsked::Done || size == sizeUsed) return asked;
  const std::string sizes = std::to_string(sizeUsed) + " bytes of FRAM then, " + std::to_string(size) + " now";
  if (Reconnections() > 0) {
    Console.Reason("The device now gives another memory size than at the start of the run (" + sizes + "): " +
                   ReconnectionText() +
                   (Link.IsCOMPort() ? ", and the device behind the port is not the one that answered before "
                                       "(another adapter or register on the port?)."
                                     : ", and the device behind the connection is not the one that answered "
                                       "before it (a swapped cable or a changed port map on the server?)."));
    return TAsked::Moved;
  }
  Console.Reason("The device's memory size was misread at the start of the run: the line garbled the size "
                 "query's reply (" + std::to_string(sizeUsed) + " bytes of FRAM were taken, the device has " +
                 std::to_string(size) + "). Run the same command again." + LineCauses());
  return TAsked::Failed;
}

// A chunk held from an earlier connection, read over this one: the same
// bytes, or another device. A first reading equal to it settles it (noise
// does not make up the bytes expected); otherwise two readings that agree
// say what this device holds.
TAsked TDeviceCommands::ReadAfresh(THeldChunk& chunk, const std::string& before) {
  const TChunkPlace& place = chunk.Place;
  TReading now;
  if (const TAsked asked = ReadOnce(place, now); asked != TAsked::Done) return asked;
  if (!Holds(now, chunk.Bytes)) {
    if (const TAsked asked = ReadUntilTwoAgree(place, {now}, now); asked != TAsked::Done) return asked;
  }
  if (!Holds(now, chunk.Bytes)) {
    Console.Reason(MovedText(place, before));
    return TAsked::Moved;
  }
  MarkConfirmed(*chunk.Note);
  return TAsked::Done;
}

// A chunk that read back different from its image: written again, and read
// back until two readings agree, until it holds the image.
TAsked TDeviceCommands::Mend(THeldChunk& chunk) {
  const TReading image(chunk.Bytes, chunk.Bytes + chunk.Place.Count);
  NoteDisagreement();
  for (int round = 1;; ++round) {
    if (const TAsked asked = Write(chunk.WritePlace, chunk.Bytes, *chunk.Note); asked != TAsked::Done) return asked;
    TReading back;
    if (const TAsked asked = ReadUntilTwoAgree(chunk.Place, {image}, back); asked != TAsked::Done) return asked;
    if (back == image) {
      MarkConfirmed(*chunk.Note);
      return TAsked::Done;
    }
    if (round >= Readings()) {
      Console.Reason(ChunkRequest("The write", chunk.WritePlace) + " read back different from the image " +
                     std::to_string(round) + " times (ChunkAttempts)" + LineCauses());
      return TAsked::Failed;
    }
  }
}

// ---------------------------------------------------------------------------
// Reads, and the checks at a run's end.

TAsked TDeviceCommands::ReadToCompare(const TChunkPlace& place, uint8_t* dest, TChunkNote& note) {
  TReading bytes;
  if (const TAsked asked = ReadOnce(place, bytes); asked != TAsked::Done) return asked;
  std::copy(bytes.begin(), bytes.end(), dest);
  note = {};
  Note(note);
  return TAsked::Done;
}

TAsked TDeviceCommands::Read(const TChunkPlace& place, uint8_t* dest, TChunkNote& note) {
  if (const TAsked asked = ReadToCompare(place, dest, note); asked != TAsked::Done) return asked;
  if (!Confirming()) return TAsked::Done;
  THeldChunk chunk {place, dest, &note};
  return Confirm(chunk);
}

TAsked TDeviceCommands::ConfirmDifference(const THeldChunk& chunk, const uint8_t* expected, bool first) {
  if (std::equal(chunk.Bytes, chunk.Bytes + chunk.Place.Count, expected)) return TAsked::Done;
  if (Settings.LineCheck == TLineCheck::Off || chunk.Note->Confirmed) return TAsked::Done;
  if (!first && !Confirming()) return TAsked::Done;
  THeldChunk held = chunk;
  return Confirm(held);
}

// What a pass over the chunks held so does, for its progress.
std::string TDeviceCommands::PassName(const std::string& held) {
  if (held == "written") return "Reading back, to compare with the images:";
  if (held == "compared") return "Comparing again:";
  return "Reading again, to confirm:";
}

// What is read afresh after a reconnection may meet another: passes over
// the chunks until one goes by with no connection made again, at most
// ChunkAttempts. held says how the run came by the chunks, for the reason.
TAsked TDeviceCommands::InPasses(std::vector<THeldChunk>& chunks, const std::string& held,
                                 const std::function<TAsked(THeldChunk&, int)>& check) {
  for (int pass = 1;; ++pass) {
    const int connection = Reconnections();
    bool shown = false;
    TEveryFewSeconds line;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const uint32_t sent = Sent;
      if (const TAsked asked = check(chunks[i], pass); asked != TAsked::Done) return asked;
      // The pass goes on where it asks the device, and says so: chunk by
      // chunk on a terminal, a line every few seconds on a file or a pipe.
      if (Sent == sent) continue;
      const std::string where =
          PassName(held) + " chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks.size());
      if (Console.ErrProgress) {
        Console.ErrProgress("\r" + where + " ");
        shown = true;
      } else if (line.Due()) {
        Console.Note(where);
      }
    }
    if (shown) Console.ErrProgress("\n");
    if (Reconnections() == connection) return TAsked::Done;
    if (pass >= Settings.ChunkAttempts) {
      Console.Reason((Link.IsCOMPort() ? "The port was opened again during every check of the chunks "
                                       : "The connection was made again during every check of the chunks ") +
                     held + " before it (" + ReconnectionText() + "): they cannot be confirmed.");
      return TAsked::Failed;
    }
  }
}

TAsked TDeviceCommands::SettleReadings(std::vector<THeldChunk>& chunks, int32_t framSize) {
  if (Settings.LineCheck == TLineCheck::Off) return TAsked::Done;
  const TAsked asked = InPasses(chunks, "read", [this](THeldChunk& chunk, int) {
    if (EarlierConnection(*chunk.Note)) return ReadAfresh(chunk, "read");
    if (!chunk.Note->Confirmed && Confirming()) return Confirm(chunk);
    return TAsked::Done;
  });
  if (asked != TAsked::Done) return asked;
  return Confirming() ? ConfirmSize(framSize) : TAsked::Done;
}

TAsked TDeviceCommands::SettleComparison(std::vector<THeldChunk>& chunks, int32_t framSize) {
  if (Settings.LineCheck == TLineCheck::Off) return TAsked::Done;
  const TAsked asked = InPasses(chunks, "compared", [this](THeldChunk& chunk, int) {
    return EarlierConnection(*chunk.Note) ? ReadAfresh(chunk, "compared") : TAsked::Done;
  });
  if (asked != TAsked::Done) return asked;
  return Confirming() ? ConfirmSize(framSize) : TAsked::Done;
}

// One reading back that equals the image is enough: noise does not make up
// the very bytes expected. A garbled address can land a later write on a
// chunk already written, so every chunk is read, after all are written.
TAsked TDeviceCommands::SettleWrites(std::vector<THeldChunk>& chunks, int32_t framSize, bool& checked,
                                     uint32_t& mended) {
  checked = Confirming();
  mended = 0;
  if (!checked) return TAsked::Done;
  const TAsked asked = InPasses(chunks, "written", [&](THeldChunk& chunk, int pass) {
    if (EarlierConnection(*chunk.Note)) return ReadAfresh(chunk, "written");
    // After the first pass, only what came before a reconnection.
    if (pass > 1) return TAsked::Done;
    TReading held;
    if (const TAsked read = ReadOnce(chunk.Place, held); read != TAsked::Done) return read;
    if (Holds(held, chunk.Bytes)) {
      MarkConfirmed(*chunk.Note);  // read back as written
      return TAsked::Done;
    }
    const TAsked mend = Mend(chunk);
    if (mend == TAsked::Done) ++mended;
    return mend;
  });
  if (asked != TAsked::Done) return asked;
  return ConfirmSize(framSize);
}
