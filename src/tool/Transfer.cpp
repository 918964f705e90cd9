// The memory transfer: the size query, then NVR, then FRAM, in 64-byte
// chunks, between the device and the two image files (mode R and W), or
// the device compared with them (mode V).
#include <algorithm>
#include <chrono>
#include <vector>

#include "DeviceCommands.h"
#include "EarlierUndo.h"
#include "Digest.h"
#include "Hex.h"
#include "ImageFile.h"
#include "Interrupt.h"
#include "TempFiles.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Reasons.h"
#include "Regist.h"
#include "Undo.h"

namespace {

constexpr int32_t NSize = 4096;
constexpr int32_t kNvrBase = 61440;  // device address of NVR offset 0
constexpr int32_t kChunk = 64;
constexpr std::size_t kSmallFram = 32768, kLargeFram = 65536;  // the two FRAM sizes

struct TArea {
  const char* Name;      // "NVR" or "FRAM"
  int32_t Size;
  int32_t Base;          // device address of offset 0
  const char* ReadSel;   // area selector when reading
  const std::string* File;
  TImage* Image;         // the area's own image, read or to be written
};

const char* const kWriteSel = "2";

int32_t ChunkSize(int32_t areaSize, int32_t offs) { return std::min(areaSize - offs, kChunk); }

std::size_t ChunkIndex(int32_t offs) { return static_cast<std::size_t>(offs / kChunk); }

// What the run knows of each chunk of an area it holds.
using TChunkNotes = std::vector<TChunkNote>;

}  // namespace

std::string RestoreStateText(int32_t framSize, TRestorePhase phase, int32_t done, bool nvrImageWritten) {
  const std::string again = "run the same command again to complete the restore";
  const std::string mix = "the device holds a mix of the image and its earlier memory: " + again;
  const bool nvrInFram = framSize > kNvrBase;
  switch (phase) {
    case TRestorePhase::Nvr:
      if (done == 0 || (nvrInFram && !nvrImageWritten)) {
        return "Nothing of the images is known to be written: the device holds its earlier memory (unless a write "
               "whose answer was lost landed): run the same command again to restore it";
      }
      if (nvrInFram) {
        const auto last = static_cast<uint16_t>(kNvrBase + done - 1);  // the last FRAM address written
        return "FRAM bytes 0xF000-0x" + HexByte(static_cast<uint8_t>(last >> 8)) +
               HexByte(static_cast<uint8_t>(last)) + " hold the first " + std::to_string(done) +
               " bytes of the NVR image (the NVR itself cannot be written on this device); the FRAM image is not "
               "written yet; " + mix;
      }
      return "NVR restored up to byte " + std::to_string(done) + " of " + std::to_string(NSize) +
             "; FRAM not restored yet; " + mix;
    case TRestorePhase::Fram:
      if (nvrInFram) {
        return "FRAM restored up to byte " + std::to_string(done) + " of " + std::to_string(framSize) +
               (done < kNvrBase && nvrImageWritten ? " (its top 4 KiB hold the NVR image)" : "") +
               "; the NVR cannot be written on this device and keeps its contents; " + mix;
      }
      return "NVR restored; FRAM restored up to byte " + std::to_string(done) + " of " + std::to_string(framSize) +
             "; " + mix;
    case TRestorePhase::Check:
      return "Both images were written, but the final comparison did not finish, so the restore is not confirmed: "
             "run the same command again, or compare the device with mode V";
  }
  return "";
}

namespace {

class TTransfer {
 public:
  TTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
            const TSettings& settings, const TToolConsole& console, const TStopCheck& stop)
      : Run(run), Settings(settings), Console(console), Commands(link, settings, console, stop),
        NvrImage(images.Nvr), FramImage(images.Fram) {
    Commands.SetNoiseNotice(Run.IsWrite ? TRunKind::Restore : Run.IsCompare ? TRunKind::Comparison : TRunKind::Backup);
  }

  // The transfer, and what its record needs.
  TTransferOutcome Execute(TTransferRecord& record) {
    const TTransferOutcome outcome = Move();
    record = Record;
    record.Counts = Commands.Counts();
    // A restore's confirmed chunks are those it read back, as its text
    // says; the undo read's are the pair's.
    record.Counts.ChunksConfirmed -= UndoConfirmed;
    record.Counts.ChunksWritten = Written;
    record.Counts.ChunksSkippedEqual = Skipped;
    record.Counts.ChunksWrittenAgain = Rewritten;
    return outcome;
  }

 private:
  TTransferOutcome Move() {
    SetLastWords(std::string("Interrupted again: the run ended at once; ") +
                 (Run.IsWrite || Run.IsCompare ? "nothing was written to the device" : Unchanged()) + ".");
    if (const TAsked asked = Commands.QuerySize(FRSize); asked != TAsked::Done) {
      if (Run.IsWrite) NothingWritten();
      if (asked == TAsked::Failed) {
        if (Run.IsWrite) Console.Reason(Record.DeviceState + ".");
        return TTransferOutcome::LinkFailed;
      }
      SayInterrupted(Run.IsWrite ? "before anything was written: the device holds its earlier memory"
                                 : "before anything was read: " + Unchanged());
      return TTransferOutcome::Interrupted;
    }
    Record.FramSize = FRSize;
    const TArea nvr {"NVR", NSize, kNvrBase, "3", &Run.NFName, &NvrImage};
    const TArea fram {"FRAM", FRSize, 0, "2", &Run.FFName, &FramImage};
    if (Run.IsWrite || Run.IsCompare) {
      // Both images were loaded before the port was opened; whether the FRAM
      // image fills this device's FRAM is known only now, before the first
      // memory command: a short one must not leave a new NVR beside an old FRAM.
      if (TooShortAsOtherModel(fram)) {
        if (Run.IsWrite) NothingWritten();
        SayTooShortAsOtherModel(fram);
        return TTransferOutcome::WrongModel;
      }
      if (!(CheckAreaImage(nvr) && CheckAreaImage(fram))) {
        if (Run.IsWrite) NothingWritten();
        return TTransferOutcome::InputImage;
      }
      if (RefusedAsOtherModel(fram)) {
        NothingWritten();
        SayOtherModel(fram);
        return TTransferOutcome::WrongModel;
      }
      Record.Nvr = AreaRecord(nvr);
      Record.Fram = AreaRecord(fram);
    }
    if (Run.IsCompare) return CompareAll(nvr, fram);
    if (Run.IsWrite) {
      const TTransferOutcome outcome = WriteAll(nvr, fram);
      if (outcome == TTransferOutcome::Done) SetLastWords({});
      return outcome;
    }
    return ReadAll(nvr, fram);
  }

  // The bytes of an image the run used: the area's, whatever more the file
  // holds.
  static TImageRecord AreaRecord(const TArea& area) {
    const std::vector<uint8_t>& bytes = area.Image->Bytes;
    const auto size = std::min(bytes.size(), static_cast<std::size_t>(area.Size));
    return ImageRecordOf(*area.File, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
  }

  void Progress(const char* verb, int32_t offs, int32_t size, bool final) const {
    // The undo read's progress goes to standard error: chunk by chunk on a
    // terminal, as standard output shows a read; a file or a pipe (or a
    // console the run cannot tell from one) takes whole lines, where each
    // area ended and every few seconds on the way.
    if (ProgressToErr) {
      const std::string text = std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size);
      if (Console.ErrProgress) {
        Console.ErrProgress("\r" + text + " " + (final ? "\n" : ""));
      } else if (ErrLine.Due(final)) {
        Screen(text + "\n");
      }
      return;
    }
    Screen("\r" + std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size) + " " +
           (final ? "\n" : ""));
  }

  // Standard output, or standard error while the undo pair is read: its
  // lines are not the restore's.
  void Screen(const std::string& text) const {
    if (ProgressToErr && Console.ErrOut) {
      Console.ErrOut(text);
    } else if (!ProgressToErr) {
      Console.Out(text);
    }
  }

  TChunkPlace ReadPlace(const TArea& area, int32_t offs) const {
    return {area.Name, area.ReadSel, area.Base + offs, offs, ChunkSize(area.Size, offs)};
  }
  TChunkPlace WritePlace(const TArea& area, int32_t offs) const {
    return {area.Name, kWriteSel, area.Base + offs, offs, ChunkSize(area.Size, offs)};
  }
  // Where a written chunk is read back: where the write went. The NVR's
  // write addresses are FRAM addresses on a 64 KiB device.
  TChunkPlace ReadBackPlace(const TArea& area, int32_t offs) const {
    TChunkPlace place = ReadPlace(area, offs);
    if (area.Base == kNvrBase && NvrWritesReachFram()) place.Sel = kWriteSel;
    return place;
  }

  // The write addresses of the NVR (selector "2", 0xF000 and up) are FRAM
  // addresses wherever the FRAM reaches them: on a 64 KiB device.
  bool NvrWritesReachFram() const { return FRSize > kNvrBase; }

  int StopSignal() const { return Commands.StopSignal(); }

  std::string InterruptedText() const {
    return "Interrupted (" + InterruptName(StopSignal()) + "): the run stopped after the exchange in flight";
  }

  void SayInterrupted(const std::string& what) const { Console.Reason(InterruptedText() + ", " + what + "."); }

  // A restore that stops before its first write says so, on standard
  // error and in the record.
  void NothingWritten() { Record.DeviceState = "Nothing was written to the device: it holds its earlier memory"; }

  // A read that did not replace the earlier pair; then, what to do.
  void SayNothingReplaced(const std::string& then = "") const {
    Console.Reason("Nothing was replaced: " + Unchanged() + (then.empty() ? "." : "; " + then));
  }

  std::string Unchanged() const {
    return Run.NFName + " and " + Run.FFName + " are as they were (no temporary file is left)";
  }

  // An area's progress stops without its final line: end the line, so that
  // what follows starts on its own.
  void EndProgressLine(int32_t offs) const {
    if (offs > 0 && !ProgressToErr) Screen("\n");
  }

  // Reads an area into bytes, chunk by chunk with its progress text: to
  // keep (each chunk confirmed as the line needs), or only to compare.
  // notes say what the run knows of each chunk; done is how far it got.
  enum class TReadFor { Keeping, Comparing };
  TAsked ReadInto(const TArea& area, const char* verb, TReadFor purpose, std::vector<uint8_t>& bytes,
                  TChunkNotes& notes, int32_t& done) {
    bytes.assign(static_cast<std::size_t>(area.Size), 0);
    notes.assign(ChunkIndex(area.Size + kChunk - 1), {});
    for (done = 0; done < area.Size;) {
      const TChunkPlace place = ReadPlace(area, done);
      TChunkNote& note = notes[ChunkIndex(done)];
      const TAsked asked = purpose == TReadFor::Keeping ? Commands.Read(place, bytes.data() + done, note)
                                                        : Commands.ReadToCompare(place, bytes.data() + done, note);
      if (asked != TAsked::Done) return asked;
      done += place.Count;
      Progress(verb, done, area.Size, false);
    }
    Progress(verb, area.Size, area.Size, true);
    return TAsked::Done;
  }

  // An area's chunks as the run holds them, read at place(area, offs).
  template <class Place>
  std::vector<THeldChunk> Held(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes, Place place) {
    std::vector<THeldChunk> chunks;
    for (int32_t offs = 0; offs < area.Size; offs += kChunk) {
      chunks.push_back({place(area, offs), bytes.data() + offs, &notes[ChunkIndex(offs)], WritePlace(area, offs)});
    }
    return chunks;
  }
  std::vector<THeldChunk> Held(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes) {
    return Held(area, bytes, notes, [this](const TArea& a, int32_t offs) { return ReadPlace(a, offs); });
  }

  static void Append(std::vector<THeldChunk>& chunks, const std::vector<THeldChunk>& more) {
    chunks.insert(chunks.end(), more.begin(), more.end());
  }

  // Read mode. Both images are read, each written beside its target as it
  // is complete, and moved into place only when both are: a failed or
  // interrupted read leaves the earlier pair as it was.
  TTransferOutcome ReadAll(const TArea& nvr, const TArea& fram) {
    TStagedFile staged[2];
    const TTransferOutcome outcome = ReadPair({&nvr, &fram}, staged);
    DiscardStaged(staged[0]);
    DiscardStaged(staged[1]);
    return outcome;
  }

  TTransferOutcome ReadPair(std::initializer_list<const TArea*> areas, TStagedFile (&staged)[2]) {
    TChunkNotes notes[2];
    bool saved = true;
    int i = 0;
    for (const TArea* area : areas) {
      Console.Line(std::string("Reading ") + area->Name + " ...");
      std::vector<uint8_t>& bytes = area->Image->Bytes;
      int32_t done = 0;
      if (const TAsked asked = ReadInto(*area, "Readed", TReadFor::Keeping, bytes, notes[i], done);
          asked != TAsked::Done) {
        return ReadStopped(asked, done);
      }
      // An output file that cannot be written does not stop the other area.
      saved = Stage(*area, staged[i]) && saved;
      ++i;
    }
    // The noise, or a connection made again, may have come only after some
    // chunks were taken.
    std::vector<uint8_t> before[2];
    std::vector<THeldChunk> chunks;
    i = 0;
    for (const TArea* area : areas) {
      before[i] = area->Image->Bytes;
      Append(chunks, Held(*area, area->Image->Bytes, notes[i]));
      ++i;
    }
    if (const TAsked asked = Commands.SettleReadings(chunks, FRSize); asked != TAsked::Done) {
      return ReadStopped(asked, 0);
    }
    i = 0;
    for (const TArea* area : areas) {
      if (saved && area->Image->Bytes != before[i]) saved = Stage(*area, staged[i]);
      ++i;
    }
    if (!saved) {
      SayNothingReplaced();
      return TTransferOutcome::OutputImage;
    }
    // The digest is part of the commit: one that cannot be written keeps
    // the earlier pair.
    std::string failed;
    const THeldInterruptions held;
    const TFileResult moved = CommitPair(staged[0], staged[1], Settings.Digest, &failed);
    staged[0] = staged[1] = {};  // the commit took them over
    if (!moved.Ok) {
      Console.FileError(failed, TFileAccess::Writing, moved.Reason + "; " + Unchanged() + ".");
      return TTransferOutcome::OutputImage;
    }
    SetLastWords({});  // nothing is left to say: the new pair is in place
    Record.Nvr = AreaRecord(*areas.begin()[0]);
    Record.Fram = AreaRecord(*areas.begin()[1]);
    Say(Commands.ConfirmationText("every chunk was confirmed by a second reading"));
    return TTransferOutcome::Done;
  }

  TTransferOutcome ReadStopped(TAsked asked, int32_t done) {
    if (asked == TAsked::Interrupted) {
      EndProgressLine(done);
      SayInterrupted(Unchanged());
      return TTransferOutcome::Interrupted;
    }
    if (asked == TAsked::Moved) {
      SayNothingReplaced("check which register is connected, and run the same command again.");
      return TTransferOutcome::Spliced;
    }
    SayNothingReplaced();
    return TTransferOutcome::LinkFailed;
  }

  bool Stage(const TArea& area, TStagedFile& staged) {
    DiscardStaged(staged);
    const std::vector<uint8_t>& bytes = area.Image->Bytes;
    // The target must take the image too (it may have become a folder).
    TFileResult result = CheckCanCreate(*area.File);
    if (result.Ok) result = StageImage(*area.File, bytes.data(), bytes.size(), staged);
    if (result.Ok) return true;
    Console.FileError(*area.File, TFileAccess::Writing, result.Reason);
    return false;
  }

  // A summary on the way, never the run's reason.
  void Say(const std::string& line) const {
    if (!line.empty()) Console.Note(line);
  }

  bool CheckAreaImage(const TArea& area) {
    const std::size_t got = area.Image->Bytes.size();
    if (got < static_cast<std::size_t>(area.Size)) {
      Console.FileError(*area.File, TFileAccess::Reading, ShortImageReason(got, static_cast<std::size_t>(area.Size)));
      return false;
    }
    // Only the area's first bytes are sent (or compared); a longer image is
    // almost always the wrong file.
    if (area.Image->FileSize > area.Size && !RefusedAsOtherModel(area)) {
      Console.Note("Warning: " + *area.File + " holds " + std::to_string(area.Image->FileSize) +
                     " bytes, more than the " + std::to_string(area.Size) + " bytes of the device's " + area.Name +
                     "; only its first " + std::to_string(area.Size) + " bytes are " +
                     (Run.IsCompare ? "compared" : "sent"));
    }
    return true;
  }

  int32_t OtherModelFram() const { return FRSize == static_cast<int32_t>(kLargeFram) ? kSmallFram : kLargeFram; }

  // A FRAM image exactly the size of the other model's FRAM is a backup of
  // another register: written, it would leave this one's memory a mix of
  // two registers'. A restore refuses it unless the expert forces it.
  bool RefusedAsOtherModel(const TArea& area) const {
    return Run.IsWrite && area.Base == 0 && area.Image->FileSize == OtherModelFram() && !Settings.ForceOtherModel;
  }

  // The smaller model's FRAM image for the larger FRAM: it cannot fill it,
  // forced or not.
  bool TooShortAsOtherModel(const TArea& area) const {
    return area.Base == 0 && area.Image->FileSize == OtherModelFram() && OtherModelFram() < FRSize;
  }

  // "Error file <F> reading ..." on standard output, as scripts know it of
  // an image that does not fill its area; then why, on standard error.
  void SayTooShortAsOtherModel(const TArea& area) const {
    Console.Line("Error file <" + *area.File + "> reading ...");
    Console.Reason("Refused: " + *area.File + " holds " + std::to_string(OtherModelFram()) +
                   " bytes, the FRAM of the other model (32 KiB), and this register's FRAM holds " +
                   std::to_string(FRSize) + ": it is another register's backup, too short to " +
                   (Run.IsCompare ? "compare with" : "fill") + " this one. Nothing was written to the device. Name "
                   "this register's backup.");
  }

  void SayOtherModel(const TArea& area) const {
    Console.Reason("Refused: " + *area.File + " holds " + std::to_string(OtherModelFram()) +
                   " bytes, the FRAM of the other model, and this register's FRAM holds " + std::to_string(FRSize) +
                   ": it is another register's backup. Nothing was written to the device. Name this register's "
                   "backup, or set ForceOtherModel = yes to write its first " + std::to_string(FRSize) +
                   " bytes all the same.");
  }

  // Write mode: the NVR, then the FRAM; on a noisy line both then read back
  // and compared with the images, a chunk that differs written again.
  TTransferOutcome WriteAll(const TArea& nvr, const TArea& fram) {
    if (!Settings.Undo) return WriteImages(nvr, fram);
    if (const TTransferOutcome kept = KeepUndoPair(nvr, fram); kept != TTransferOutcome::Done) return kept;
    const TTransferOutcome outcome = WriteImages(nvr, fram);
    Console.Note(ChunkSummary());
    if (outcome != TTransferOutcome::Done && Record.Undo) {
      Console.Note(std::string("To put back the memory the device held before ") +
                   (EarlierPair ? "the restore that did not finish" : "this restore") + ": " + Record.Undo->Command);
    }
    return outcome;
  }

  // Each chunk counted once, as the record counts them.
  std::string ChunkSummary() const {
    const std::string again = Rewritten == 0 ? "" : " (" + std::to_string(Rewritten) +
                                                         " of them written again after a reading back found them "
                                                         "different)";
    return std::to_string(Written + Skipped) + " chunks: " + std::to_string(Written) + " written" + again + ", " +
           std::to_string(Skipped) + " already held by the device and not written.";
  }

  // Before the first write, the device's memory read as mode R reads it
  // and kept as a backup of its own; what it holds then tells which chunks
  // need no writing. Nothing is written when either step fails.
  TTransferOutcome KeepUndoPair(const TArea& nvr, const TArea& fram) {
    Console.Note("Reading the device's memory into an undo pair before the first write:");
    ErrLine.Said();
    ProgressToErr = true;
    const TAsked asked = ReadDevice(nvr, fram);
    ProgressToErr = false;
    UndoConfirmed = Commands.Counts().ChunksConfirmed;
    if (asked != TAsked::Done) NothingWritten();
    if (asked == TAsked::Interrupted) {
      SayInterrupted("before anything was written: the device holds its earlier memory");
      return TTransferOutcome::Interrupted;
    }
    const std::string without = " (Undo = no restores without an undo pair)";
    if (asked != TAsked::Done) {
      Console.Reason("Nothing was written to the device: its memory could not be read for the undo pair" + without +
                     ".");
      return FromAsked(asked);
    }
    HeldKnown = true;
    if (NeedsNoPair()) return TTransferOutcome::Done;
    TUndoSaved undo;
    const TFileResult saved =
        SaveUndoPair(Run.FFName, Settings.UndoFolder, std::chrono::system_clock::now(), HeldNvr, HeldFram, undo);
    for (const std::string& note : undo.Notes) Console.Note(note);
    const TUndoNames& names = undo.Names;
    if (!saved.Ok) {
      NothingWritten();
      Console.Reason("Cannot write the undo pair: " + saved.Reason + "; nothing was written to the device" + without +
                     ".");
      return TTransferOutcome::OutputImage;
    }
    const std::string command = UndoCommand(Run.Program, Run.SettingsArgument, Run.Port, Run.BRate, names);
    Record.Undo = TUndoRecord {ImageRecordOf(names.Nvr, HeldNvr), ImageRecordOf(names.Fram, HeldFram), names.Digest,
                               command};
    Console.Note("Undo pair: " + names.Nvr + " and " + names.Fram + " (digest " + names.Digest +
                   ") hold the device's memory before this restore; to put it back: " + command);
    return TTransferOutcome::Done;
  }

  // No new pair where it would hold nothing to go back to: the device
  // holds the images already, or a mix of them and an earlier restore's
  // undo pair, which is then the way back.
  bool NeedsNoPair() {
    const auto image = [](const TImage& i) { return i.Bytes.data(); };
    const bool nvrHeld = NvrWritesReachFram() || std::equal(HeldNvr.begin(), HeldNvr.end(), image(NvrImage));
    if (nvrHeld && std::equal(HeldFram.begin(), HeldFram.end(), image(FramImage))) {
      Console.Note("The device holds both images already: nothing is to be written, so no undo pair is kept.");
      return true;
    }
    EarlierPair = EarlierUndoPair(UndoFolderOf(Run.FFName, Settings.UndoFolder), FRSize,
                                  {HeldNvr.data(), HeldFram.data()}, {image(NvrImage), image(FramImage)});
    if (!EarlierPair) return false;
    const TUndoNames& names = EarlierPair->Names;
    const std::string command = UndoCommand(Run.Program, Run.SettingsArgument, Run.Port, Run.BRate, names);
    Record.Undo = TUndoRecord {ImageRecordOf(names.Nvr, EarlierPair->Nvr), ImageRecordOf(names.Fram, EarlierPair->Fram),
                               names.Digest, command};
    Console.Note("The device holds, chunk by chunk, either these images or the undo pair " + names.Nvr + " and " +
                 names.Fram + ": an earlier restore of these images did not finish, and that pair holds the device's "
                 "memory from before it, so no new pair is kept; to put it back: " + command);
    return true;
  }

  // Both areas read as mode R reads them: on a line that has shown noise
  // every chunk confirmed by a second reading, the chunks read before it
  // showed among them, and the size asked again.
  TAsked ReadDevice(const TArea& nvr, const TArea& fram) {
    const TArea* areas[2] = {&nvr, &fram};
    std::vector<uint8_t>* held[2] = {&HeldNvr, &HeldFram};
    TChunkNotes notes[2];
    std::vector<THeldChunk> chunks;
    for (int i = 0; i < 2; ++i) {
      Screen(std::string("Reading ") + areas[i]->Name + " ...\n");
      int32_t done = 0;
      if (const TAsked asked = ReadInto(*areas[i], "Readed", TReadFor::Keeping, *held[i], notes[i], done);
          asked != TAsked::Done) {
        if (asked == TAsked::Interrupted) EndProgressLine(done);
        return asked;
      }
      Append(chunks, Held(*areas[i], *held[i], notes[i]));
    }
    return Commands.SettleReadings(chunks, FRSize);
  }

  // Where the device holds the bytes an area's write at offs goes to, as
  // the undo read found them and the writes since changed them; nullptr
  // when there was no undo read.
  // On a 64 KiB device the NVR image's writes land in the FRAM's top 4 KiB,
  // which the FRAM image then overwrites: with the device's memory known
  // they are left out, so that a restore of what it holds writes nothing.
  bool SkipsNvrImage() const { return HeldKnown && NvrWritesReachFram(); }

  uint8_t* HeldAt(const TArea& area, int32_t offs) {
    if (!HeldKnown) return nullptr;
    if (area.Base != kNvrBase) return HeldFram.data() + offs;
    return NvrWritesReachFram() ? HeldFram.data() + kNvrBase + offs : HeldNvr.data() + offs;
  }

  TTransferOutcome WriteImages(const TArea& nvr, const TArea& fram) {
    if (NvrWritesReachFram()) ExplainNvrNotRestored();
    TRestorePhase phase = TRestorePhase::Nvr;
    int32_t done = 0;
    TChunkNotes notes[2];
    std::vector<THeldChunk> written;
    int i = 0;
    for (const TArea* area : {&nvr, &fram}) {
      TChunkNotes& areaNotes = notes[i++];
      const TTransferOutcome outcome = WriteArea(*area, phase, areaNotes, done);
      if (outcome != TTransferOutcome::Done) return WriteStopped(outcome, phase, done);
      phase = TRestorePhase::Fram;
      // On a 64 KiB device the FRAM image overwrote the NVR's writes.
      if (LeftAsWritten(*area)) {
        Append(written, Held(*area, area->Image->Bytes, areaNotes,
                             [this](const TArea& a, int32_t offs) { return ReadBackPlace(a, offs); }));
      }
    }
    NoteRestoreState(TRestorePhase::Check, 0);
    bool checked = false;
    uint32_t mended = 0;
    const TAsked asked = Commands.SettleWrites(written, FRSize, checked, mended);
    Rewritten += mended;
    if (asked != TAsked::Done) return WriteStopped(FromAsked(asked), TRestorePhase::Check, 0);
    if (checked) {
      Say(Commands.ConfirmationText("once all were written, every chunk was read back and compared with the images, "
                                    "and written again where it differed"));
    }
    return TTransferOutcome::Done;
  }

  TTransferOutcome WriteStopped(TTransferOutcome outcome, TRestorePhase phase, int32_t done) {
    if (outcome == TTransferOutcome::Verify) return outcome;  // its own lines said what the device holds
    if (outcome == TTransferOutcome::Spliced) {
      Record.DeviceState = "The images went partly to the device that answered before the reconnection and partly "
                           "to the one that answers now";
      Console.Reason(Record.DeviceState + ": check which register is connected, then run the same command again "
                     "(with that register's backup).");
      return outcome;
    }
    Record.DeviceState = RestoreStateText(FRSize, phase, done, !SkipsNvrImage());
    if (outcome == TTransferOutcome::Interrupted) {
      Console.Reason(InterruptedText() + ". " + Record.DeviceState + ".");
    } else {
      Console.Reason(Record.DeviceState + ".");
    }
    return outcome;
  }

  static TTransferOutcome FromAsked(TAsked asked) {
    switch (asked) {
      case TAsked::Interrupted: return TTransferOutcome::Interrupted;
      case TAsked::Moved: return TTransferOutcome::Spliced;
      case TAsked::Done:
      case TAsked::Failed: break;
    }
    return TTransferOutcome::LinkFailed;
  }

  // What a second interruption says, kept up to date: it ends the run at
  // once, with no chance to work it out.
  void NoteRestoreState(TRestorePhase phase, int32_t done) const {
    SetLastWords("Interrupted again: the run ended at once. " + RestoreStateText(FRSize, phase, done) + ".");
  }

  TTransferOutcome WriteArea(const TArea& area, TRestorePhase phase, TChunkNotes& notes, int32_t& done) {
    const uint8_t* image = area.Image->Bytes.data();
    Console.Line(std::string("Writing ") + area.Name + " ...");
    NoteRestoreState(phase, 0);
    notes.assign(ChunkIndex(area.Size + kChunk - 1), {});
    for (done = 0; done < area.Size;) {
      const TChunkPlace place = WritePlace(area, done);
      uint8_t* held = HeldAt(area, done);
      if (area.Base == kNvrBase && SkipsNvrImage()) {
        // Counts as written: the FRAM image writes over where it would go.
      } else if (held && std::equal(held, held + place.Count, image + done)) {
        ++Skipped;  // counts as written: the device holds the image's bytes
      } else {
        // Not read back here: the final comparison reads every chunk anyway,
        // and must, as a garbled address can land a later write on a chunk
        // already checked. One reading per chunk instead of two keeps a
        // restore on a noisy line near twice the clean time.
        const TAsked asked = Commands.Write(place, image + done, notes[ChunkIndex(done)]);
        if (asked != TAsked::Done) {
          if (asked == TAsked::Interrupted) EndProgressLine(done);
          return FromAsked(asked);
        }
        ++Written;
        if (held) std::copy(image + done, image + done + place.Count, held);
      }
      done += place.Count;
      NoteRestoreState(phase, done);
      Progress("Writed", done, area.Size, false);
    }
    Progress("Writed", area.Size, area.Size, true);
    return Settings.Verify && LeftAsWritten(area) ? VerifyArea(area) : TTransferOutcome::Done;
  }

  // Whether the restore leaves the area holding its image. On a 64 KiB
  // device the NVR's writes go to the FRAM's top 4 KiB, which the FRAM
  // image then overwrites: the FRAM's comparison covers them, and the NVR
  // itself keeps its contents.
  bool LeftAsWritten(const TArea& area) const { return !(area.Base == kNvrBase && NvrWritesReachFram()); }

  TTransferOutcome VerifyArea(const TArea& area) {
    Console.Line(std::string("Verifying ") + area.Name + " ...");
    std::vector<uint8_t> device;
    TChunkNotes notes;
    int32_t done = 0;
    if (const TAsked asked = ReadInto(area, "Verified", TReadFor::Keeping, device, notes, done);
        asked != TAsked::Done) {
      if (asked == TAsked::Interrupted) EndProgressLine(done);
      return FromAsked(asked);
    }
    if (const int32_t k = FirstDifference(device, area.Image->Bytes); k >= 0) {
      Console.Line("Error verifying " + std::string(area.Name) + ": differs at offset " + std::to_string(k));
      Record.DeviceState = std::string("The images were written, but the device's ") + area.Name +
                           " reads back different from its image at offset " + std::to_string(k);
      Console.Reason(Record.DeviceState + ": run the same command again, or compare the device with mode V.");
      return TTransferOutcome::Verify;
    }
    return TTransferOutcome::Done;
  }

  static int32_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return pa == a.end() ? -1 : static_cast<int32_t>(pa - a.begin());
  }

  // Mode V: the device read and compared with both images; nothing is
  // written anywhere. A chunk equal to its image needs no second reading
  // (noise does not make up the bytes expected); the commands decide which
  // differences a second reading must confirm.
  TTransferOutcome CompareAll(const TArea& nvr, const TArea& fram) {
    bool nvrDiffers = false, framDiffers = false;
    std::vector<uint8_t> devices[2];
    TChunkNotes notes[2];
    std::vector<THeldChunk> compared;
    int i = 0;
    for (const TArea* area : {&nvr, &fram}) {
      Console.Line(std::string("Verifying ") + area->Name + " ...");
      std::vector<uint8_t>& device = devices[i];
      TChunkNotes& areaNotes = notes[i++];
      int32_t done = 0;
      TAsked asked = ReadInto(*area, "Verified", TReadFor::Comparing, device, areaNotes, done);
      TDifference difference;
      std::vector<THeldChunk> chunks;
      if (asked == TAsked::Done) {
        chunks = Held(*area, device, areaNotes);
        asked = FindDifference(*area, chunks, difference);
      }
      if (asked != TAsked::Done) {
        if (asked == TAsked::Interrupted) {
          EndProgressLine(done);
          SayInterrupted("before the comparison was complete; nothing was written");
        }
        return FromAsked(asked);
      }
      if (difference.First >= 0) {
        Console.Line("Error verifying " + std::string(area->Name) + ": differs at offset " +
                     std::to_string(difference.First));
        Console.Reason(std::string(area->Name) + ": " + std::to_string(difference.Count) + " of " +
                       std::to_string(area->Size) + " bytes differ from " + *area->File + ", the first at offset " +
                       std::to_string(difference.First) + ".");
        if (area == &nvr && NvrWritesReachFram()) {
          Console.Reason("This device has 64 KiB of FRAM: its NVR cannot be written, so a restore cannot make it "
                         "hold the NVR image.");
        }
        (area == &nvr ? nvrDiffers : framDiffers) = true;
      }
      Append(compared, chunks);
    }
    // What was compared over an earlier connection may have come from
    // another device.
    if (const TAsked asked = Commands.SettleComparison(compared, FRSize); asked != TAsked::Done) {
      return FromAsked(asked);
    }
    Say(Commands.NoiseText("a chunk counted as different only when a second reading confirmed it"));
    if (!nvrDiffers && !framDiffers) return TTransferOutcome::Done;
    SayWhatToDo(framDiffers);
    return TTransferOutcome::Verify;
  }

  // After mode V found a difference. A restore cannot mend an NVR that
  // lies beyond the writes' reach.
  void SayWhatToDo(bool framDiffers) const {
    if (!framDiffers && NvrWritesReachFram()) {
      Console.Reason("The device does not hold this backup's NVR, and a restore cannot change that on this device: "
                     "run mode R to take a new backup.");
      return;
    }
    // The other model's backup: only its first bytes were compared, and
    // mode W refuses it unless forced.
    if (framDiffers && FramImage.FileSize == OtherModelFram() && OtherModelFram() > FRSize) {
      Console.Reason("The device does not hold this backup, which is another register's: " + Run.FFName + " holds " +
                     std::to_string(OtherModelFram()) + " bytes, the FRAM of the other model (64 KiB), and this "
                     "register's FRAM holds " + std::to_string(FRSize) + ". Mode W refuses it unless the settings "
                     "file says ForceOtherModel = yes (then it writes its first " + std::to_string(FRSize) +
                     " bytes); name this register's backup, or run mode R to take a new backup.");
      return;
    }
    Console.Reason("The device does not hold this backup: run mode W to restore it, or mode R to take a new backup.");
  }

  // Where an area differs from its image: the first offset (-1 when it
  // does not) and how many bytes.
  struct TDifference {
    int32_t First = -1;
    int32_t Count = 0;
  };

  // Each differing chunk as the commands confirm it, then its bytes counted.
  TAsked FindDifference(const TArea& area, const std::vector<THeldChunk>& chunks, TDifference& difference) {
    const uint8_t* image = area.Image->Bytes.data();
    difference = {};
    for (const THeldChunk& chunk : chunks) {
      const int32_t offs = chunk.Place.Offs, count = chunk.Place.Count;
      if (std::equal(image + offs, image + offs + count, chunk.Bytes)) continue;
      if (const TAsked asked = Commands.ConfirmDifference(chunk, difference.First < 0); asked != TAsked::Done) {
        return asked;
      }
      for (int32_t i = 0; i < count; ++i) {
        if (image[offs + i] == chunk.Bytes[i]) continue;
        if (difference.First < 0) difference.First = offs + i;
        ++difference.Count;
      }
    }
    return TAsked::Done;
  }

  void ExplainNvrNotRestored() const {
    if (SkipsNvrImage()) {
      Console.Note(
          "Note: this device has 64 KiB of FRAM: the NVR's write addresses 0xF000-0xFFFF are FRAM addresses, which "
          "the FRAM image then writes, so the NVR image is not written: the NVR is not restored on this device (it "
          "keeps its contents).");
      return;
    }
    Console.Note(
        "Note: this device has 64 KiB of FRAM: the NVR's write addresses 0xF000-0xFFFF are FRAM addresses, so the "
        "NVR image goes to the top 4 KiB of the FRAM, where the FRAM image then overwrites it: the NVR is not "
        "restored on this device (it keeps its contents).");
  }

  const TRunState& Run;
  const TSettings& Settings;
  const TToolConsole& Console;
  TDeviceCommands Commands;
  int32_t FRSize = 32768;
  TImage& NvrImage;
  TImage& FramImage;
  TTransferRecord Record;
  uint32_t Written = 0;    // chunks written, each once
  uint32_t Rewritten = 0;  // chunks written again, as they read back different
  uint32_t UndoConfirmed = 0;  // chunks the undo read confirmed
  uint32_t Skipped = 0;  // chunks the device already held
  // Mode W with Undo: the device's memory as the undo read found it.
  std::vector<uint8_t> HeldNvr, HeldFram;
  bool HeldKnown = false;
  // The undo pair of an earlier restore of these images that did not finish.
  std::optional<TKeptPair> EarlierPair;
  bool ProgressToErr = false;  // while the undo pair is read
  mutable TEveryFewSeconds ErrLine;  // its lines on a file or a pipe
};

}  // namespace

namespace {

struct TInput {
  const std::string& File;
  std::size_t Least, Most;  // the smallest area the image can fill, the largest
  TImage& Image;
  std::string& Unread;
};

std::vector<TInput> Inputs(const TRunState& run, TPairImages& images) {
  return {{run.NFName, NSize, NSize, images.Nvr, images.NvrUnread},
          {run.FFName, kSmallFram, kLargeFram, images.Fram, images.FramUnread}};
}

}  // namespace

bool LoadPairImages(const TRunState& run, TPairImages& images) {
  bool all = true;
  for (const TInput& in : Inputs(run, images)) {
    const TFileResult loaded = LoadImageFile(in.File, 0, in.Most, in.Image);
    in.Unread = loaded.Reason;
    all = all && loaded.Ok;
  }
  return all;
}

namespace {

// An NVR-File of a FRAM image's size and a FRAM-File of the NVR's: the two
// names in the wrong order.
bool Swapped(const TPairImages& images) {
  const int64_t nvr = images.Nvr.FileSize, fram = images.Fram.FileSize;
  return (nvr == static_cast<int64_t>(kSmallFram) || nvr == static_cast<int64_t>(kLargeFram)) && fram == NSize;
}

}  // namespace

bool PairImagesFit(const TRunState& run, TPairImages& images, const TToolConsole& console) {
  for (const TInput& in : Inputs(run, images)) {
    std::string reason = in.Unread;
    if (reason.empty() && in.Image.Bytes.size() < in.Least) reason = ShortImageReason(in.Image.Bytes.size(), in.Least);
    if (reason.empty()) continue;
    console.FileError(in.File, TFileAccess::Reading, reason + "; nothing was sent to the device");
    if (Swapped(images)) {
      console.Reason("The images are given in swapped order: " + run.NFName + " holds " +
                     std::to_string(images.Nvr.FileSize) + " bytes, a FRAM image, and " + run.FFName + " holds " +
                     std::to_string(NSize) + ", an NVR image. Name the NVR image first, then the FRAM image.");
    }
    return false;
  }
  return true;
}

TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop) {
  TTransferRecord record;
  return RunTransfer(link, run, images, settings, console, stop, record);
}

TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop,
                             TTransferRecord& record) {
  return TTransfer(link, run, images, settings, console, stop).Execute(record);
}
