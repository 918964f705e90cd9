// Mode W: the undo read and the undo pair, the writes of both areas (a
// chunk the device already holds is not written), the verify, and what a
// restore that stopped leaves.
#include "Restore.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "EarlierUndo.h"
#include "Hex.h"
#include "Sha256.h"
#include "TempFiles.h"
#include "Undo.h"

std::string RestoreStateText(int32_t framSize, TRestorePhase phase, int32_t done, bool nvrImageWritten) {
  const std::string again = "run the same command again to complete the restore";
  const std::string mix = "the device holds a mix of the image and its earlier memory: " + again;
  const int32_t nvrBase = TDeviceMemory::kNvr.Base;
  const bool nvrInFram = NvrWritesReachFram(framSize);
  switch (phase) {
    case TRestorePhase::Nvr:
      if (done == 0 || (nvrInFram && !nvrImageWritten)) {
        return "Nothing of the images is known to be written: the device holds its earlier memory (unless a write "
               "whose answer was lost landed): run the same command again to restore it";
      }
      if (nvrInFram) {
        const auto last = static_cast<uint16_t>(nvrBase + done - 1);  // the last FRAM address written
        return "FRAM bytes 0xF000-0x" + HexByte(static_cast<uint8_t>(last >> 8)) +
               HexByte(static_cast<uint8_t>(last)) + " hold the first " + std::to_string(done) +
               " bytes of the NVR image (the NVR itself cannot be written on this device); the FRAM image is not "
               "written yet; " + mix;
      }
      return "NVR restored up to byte " + std::to_string(done) + " of " + std::to_string(TDeviceMemory::kNvrSize) +
             "; FRAM not restored yet; " + mix;
    case TRestorePhase::Fram:
      if (nvrInFram) {
        return "FRAM restored up to byte " + std::to_string(done) + " of " + std::to_string(framSize) +
               (done < nvrBase && nvrImageWritten ? " (its top 4 KiB hold the NVR image)" : "") +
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

class TRestore {
 public:
  TRestore(TTransferShared& shared, const TAreas& areas, TRestoreCounts& counts)
      : Shared(shared), Console(shared.Console), Areas(areas), Counts(counts) {}

  TTransferOutcome Run() {
    if (!Shared.Settings.Undo) return WriteImages();
    if (const TTransferOutcome kept = KeepUndoPair(); kept != TTransferOutcome::Done) return kept;
    if (HoldsImages) return WroteNothing();
    const TTransferOutcome outcome = WriteImages();
    Console.Note(ChunkSummary());
    if (outcome == TTransferOutcome::Done && Kept) ClearUnfinished(*Kept);
    if (outcome != TTransferOutcome::Done && Shared.Record.Undo) {
      Console.Note(UndoCommandLines(std::string("To put back the memory the device held before ") +
                                        (EarlierPair ? "the restore that did not finish" : "this restore"),
                                    Shared.Record.Undo->Command));
    }
    return outcome;
  }

 private:
  // The device holds the images: no write, and no progress of writes.
  TTransferOutcome WroteNothing() {
    const bool nvrWritten = !NvrWritesReachFram(Shared.FramSize);
    Counts.Skipped += static_cast<uint32_t>((nvrWritten ? ChunkCount(TDeviceMemory::kNvrSize) : 0) +
                                            ChunkCount(Shared.FramSize));
    Console.Note(ChunkSummary());
    return TTransferOutcome::Done;
  }

  // The settings file the run read, however it was found (-f,
  // MEMXFR_SETTINGS, beside the program), so that the undo runs as this
  // run did; none when no file was read.
  std::string SettingsArgument() const {
    return Shared.Settings.FileRead ? "-f" + Shared.Settings.File : std::string();
  }

  std::string CommandFor(const TUndoNames& names) const {
    const TRunState& run = Shared.Run;
    return UndoCommand(run.Program, SettingsArgument(), run.Port, run.BRate, names);
  }

  // Each chunk counted once, as the record counts them.
  std::string ChunkSummary() const {
    const std::string again = Counts.Rewritten == 0 ? "" : " (" + std::to_string(Counts.Rewritten) +
                                                               " of them written again after a reading back found "
                                                               "them different)";
    return std::to_string(Counts.Written + Counts.Skipped) + " chunks: " + std::to_string(Counts.Written) +
           " written" + again + ", " + std::to_string(Counts.Skipped) + " already held by the device and not written.";
  }

  // Before the first write, the device's memory read as mode R reads it
  // and kept as a backup of its own; what it holds then tells which chunks
  // need no writing. Nothing is written when either step fails.
  TTransferOutcome KeepUndoPair() {
    Console.Note("Reading the device's memory into an undo pair before the first write:");
    Shared.StartErrProgress();
    const TAsked asked = ReadDevice();
    Shared.EndErrProgress();
    Counts.UndoConfirmed = Shared.Commands.Counts().ChunksConfirmed;
    if (asked != TAsked::Done) Shared.NothingWritten();
    if (asked == TAsked::Interrupted) {
      Shared.SayInterrupted("before anything was written: the device holds its earlier memory");
      return TTransferOutcome::Interrupted;
    }
    if (asked != TAsked::Done) {
      Console.Reason("Nothing was written to the device: its memory could not be read for the undo pair" +
                     std::string(kWithout) + ".");
      return FromAsked(asked);
    }
    HeldKnown = true;
    if (NeedsNoPair()) return TTransferOutcome::Done;
    return SaveUndo();
  }

  static constexpr const char* kWithout = " (Undo = no restores without an undo pair)";

  TTransferOutcome SaveUndo() {
    const TRunState& run = Shared.Run;
    TUndoSaved undo;
    const TFileResult saved = SaveUndoPair(UndoPlaceOf(run, Shared.Settings.UndoFolder),
                                           std::chrono::system_clock::now(), HeldNvr, HeldFram, undo);
    for (const std::string& note : undo.Notes) Console.Note(note);
    const TUndoNames& names = undo.Names;
    if (!saved.Ok) {
      Shared.NothingWritten();
      Console.Reason("Cannot write the undo pair: " + saved.Reason + "; nothing was written to the device" +
                     kWithout + ".");
      return TTransferOutcome::OutputImage;
    }
    const std::string command = CommandFor(names);
    Shared.Record.Undo = TUndoRecord {ImageRecordOf(names.Nvr, HeldNvr), ImageRecordOf(names.Fram, HeldFram),
                                      names.Digest, command};
    Console.Note("Undo pair: " + names.Nvr + " and " + names.Fram + " (digest " + names.Digest +
                 ") hold the device's memory before this restore.");
    Console.Note(UndoCommandLines("To put that memory back on the device", command));
    Kept = names;
    NoteUnfinished(names);
    return TTransferOutcome::Done;
  }

  // Until the restore finishes, a record beside the pair says so: the
  // evidence a run of the same images after a cut-off one goes by.
  void NoteUnfinished(const TUndoNames& names) {
    const std::string failed = RecordUnfinished(names, ImageSha(Areas.Nvr), ImageSha(Areas.Fram));
    if (failed.empty()) return;
    Console.Note("Warning: " + names.Unfinished + " cannot be written (" + failed + "): should this restore not "
                 "finish, running it again keeps a pair of its own rather than naming this one as the way back.");
  }

  static std::string ImageSha(const TArea& area) {
    return Sha256Hex(area.Image->Bytes.data(), static_cast<std::size_t>(area.Size));
  }

  // No new pair where it would hold nothing to go back to: the device
  // holds the images already, or a mix of them and an earlier restore's
  // undo pair, which is then the way back.
  bool NeedsNoPair() {
    const TRunState& run = Shared.Run;
    const uint8_t* nvrImage = Areas.Nvr.Image->Bytes.data();
    const uint8_t* framImage = Areas.Fram.Image->Bytes.data();
    const bool nvrHeld = NvrWritesReachFram(Shared.FramSize) || std::equal(HeldNvr.begin(), HeldNvr.end(), nvrImage);
    if (nvrHeld && std::equal(HeldFram.begin(), HeldFram.end(), framImage)) {
      Console.Note("The device holds both images already: nothing was written to it, and no undo pair is kept.");
      HoldsImages = true;
      return true;
    }
    EarlierPair = EarlierUndoPair(UndoFolderOf(run.FFName, Shared.Settings.UndoFolder), Shared.FramSize,
                                  {HeldNvr.data(), HeldFram.data()}, {nvrImage, framImage});
    if (!EarlierPair) return false;
    const TUndoNames& names = EarlierPair->Names;
    const std::string command = CommandFor(names);
    Shared.Record.Undo = TUndoRecord {ImageRecordOf(names.Nvr, EarlierPair->Nvr),
                                      ImageRecordOf(names.Fram, EarlierPair->Fram), names.Digest, command};
    Console.Note("An earlier restore of these images did not finish (" + names.Unfinished + " records it), and the "
                 "device holds, chunk by chunk, either these images or its undo pair " + names.Nvr + " and " +
                 names.Fram + ": that pair holds the device's memory from before it, so no new pair is kept.");
    Console.Note(UndoCommandLines("To put that memory back on the device", command));
    Kept = names;
    return true;
  }

  // Both areas read as mode R reads them: on a line that has shown noise
  // every chunk confirmed by a second reading, the chunks read before it
  // showed among them, and the size asked again.
  TAsked ReadDevice() {
    const TArea* areas[2] = {&Areas.Nvr, &Areas.Fram};
    std::vector<uint8_t>* held[2] = {&HeldNvr, &HeldFram};
    TChunkNotes notes[2];
    std::vector<THeldChunk> chunks;
    for (int i = 0; i < 2; ++i) {
      Shared.Screen(std::string("Reading ") + areas[i]->Name + " ...\n");
      int32_t done = 0;
      if (const TAsked asked = Shared.ReadInto(*areas[i], "Readed", TReadFor::Keeping, *held[i], notes[i], done);
          asked != TAsked::Done) {
        if (asked == TAsked::Interrupted) Shared.EndProgressLine(done);
        return asked;
      }
      Append(chunks, HeldChunks(*areas[i], *held[i], notes[i]));
    }
    return Shared.Commands.SettleReadings(chunks, Shared.FramSize);
  }

  // On a 64 KiB device the NVR image's writes land in the FRAM's top 4 KiB,
  // which the FRAM image then overwrites: with the device's memory known
  // they are left out, so that a restore of what it holds writes nothing.
  bool SkipsNvrImage() const { return HeldKnown && NvrWritesReachFram(Shared.FramSize); }

  // Where the device holds the bytes an area's write at offs goes to, as
  // the undo read found them and the writes since changed them; nullptr
  // when there was no undo read.
  uint8_t* HeldAt(const TArea& area, int32_t offs) {
    if (!HeldKnown) return nullptr;
    if (!area.IsNvr()) return HeldFram.data() + offs;
    return NvrWritesReachFram(Shared.FramSize) ? HeldFram.data() + TDeviceMemory::kNvr.Base + offs
                                               : HeldNvr.data() + offs;
  }

  // Whether the restore leaves the area holding its image. On a 64 KiB
  // device the NVR's writes go to the FRAM's top 4 KiB, which the FRAM
  // image then overwrites: the FRAM's comparison covers them, and the NVR
  // itself keeps its contents.
  bool LeftAsWritten(const TArea& area) const { return !(area.IsNvr() && NvrWritesReachFram(Shared.FramSize)); }

  TTransferOutcome WriteImages() {
    if (NvrWritesReachFram(Shared.FramSize)) ExplainNvrNotRestored();
    TRestorePhase phase = TRestorePhase::Nvr;
    int32_t done = 0;
    TChunkNotes notes[2];
    std::vector<THeldChunk> written;
    const TArea* areas[2] = {&Areas.Nvr, &Areas.Fram};
    for (int i = 0; i < 2; ++i) {
      const TTransferOutcome outcome = WriteArea(*areas[i], phase, notes[i], done);
      if (outcome != TTransferOutcome::Done) return WriteStopped(outcome, phase, done);
      phase = TRestorePhase::Fram;
      // On a 64 KiB device the FRAM image overwrote the NVR's writes.
      if (LeftAsWritten(*areas[i])) {
        Append(written, WrittenChunks(*areas[i], areas[i]->Image->Bytes, notes[i], Shared.FramSize));
      }
    }
    NoteRestoreState(TRestorePhase::Check, 0);
    bool checked = false;
    uint32_t mended = 0;
    const TAsked asked = Shared.Commands.SettleWrites(written, Shared.FramSize, checked, mended);
    Counts.Rewritten += mended;
    if (asked != TAsked::Done) return WriteStopped(FromAsked(asked), TRestorePhase::Check, 0);
    if (checked) {
      Shared.Say(Shared.Commands.ConfirmationText("once all were written, every chunk was read back and compared "
                                                  "with the images, and written again where it differed"));
    }
    return TTransferOutcome::Done;
  }

  TTransferOutcome WriteStopped(TTransferOutcome outcome, TRestorePhase phase, int32_t done) {
    std::string& state = Shared.Record.DeviceState;
    if (outcome == TTransferOutcome::Verify) return outcome;  // its own lines said what the device holds
    if (outcome == TTransferOutcome::Spliced) {
      state = "The images went partly to the device that answered before the reconnection and partly to the one "
              "that answers now";
      Console.Reason(state + ": check which register is connected, then run the same command again (with that "
                     "register's backup).");
      return outcome;
    }
    state = RestoreStateText(Shared.FramSize, phase, done, !SkipsNvrImage());
    if (outcome == TTransferOutcome::Interrupted) {
      Console.Reason(Shared.InterruptedText() + ". " + state + ".");
    } else {
      Console.Reason(state + ".");
    }
    return outcome;
  }

  // What a second interruption says, kept up to date: it ends the run at
  // once, with no chance to work it out.
  void NoteRestoreState(TRestorePhase phase, int32_t done) const {
    SetLastWords("Interrupted again: the run ended at once. " + RestoreStateText(Shared.FramSize, phase, done) + ".");
  }

  TTransferOutcome WriteArea(const TArea& area, TRestorePhase phase, TChunkNotes& notes, int32_t& done) {
    const uint8_t* image = area.Image->Bytes.data();
    Console.Line(std::string("Writing ") + area.Name + " ...");
    NoteRestoreState(phase, 0);
    notes.assign(ChunkCount(area.Size), {});
    for (done = 0; done < area.Size;) {
      const TChunkPlace place = WritePlace(area, done);
      if (const TAsked asked = WriteChunk(area, place, image + done, notes[ChunkIndex(done)]);
          asked != TAsked::Done) {
        if (asked == TAsked::Interrupted) Shared.EndProgressLine(done);
        return FromAsked(asked);
      }
      done += place.Count;
      NoteRestoreState(phase, done);
      Shared.Progress("Writed", done, area.Size, false);
    }
    Shared.Progress("Writed", area.Size, area.Size, true);
    return Shared.Settings.Verify && LeftAsWritten(area) ? VerifyArea(area) : TTransferOutcome::Done;
  }

  TAsked WriteChunk(const TArea& area, const TChunkPlace& place, const uint8_t* data, TChunkNote& note) {
    if (area.IsNvr() && SkipsNvrImage()) {
      return TAsked::Done;  // counts as written: the FRAM image writes over where it would go
    }
    // Not read back here: the final comparison reads every chunk anyway,
    // and must, as a garbled address can land a later write on a chunk
    // already checked. One reading per chunk instead of two keeps a
    // restore on a noisy line near twice the clean time.
    bool skipped = false;
    const TAsked asked = Shared.Commands.WriteUnlessHeld(place, data, HeldAt(area, place.Offs), note, skipped);
    if (asked == TAsked::Done) ++(skipped ? Counts.Skipped : Counts.Written);
    return asked;
  }

  TTransferOutcome VerifyArea(const TArea& area) {
    Console.Line(std::string("Verifying ") + area.Name + " ...");
    std::vector<uint8_t> device;
    TChunkNotes notes;
    int32_t done = 0;
    if (const TAsked asked = Shared.ReadInto(area, "Verified", TReadFor::Keeping, device, notes, done);
        asked != TAsked::Done) {
      if (asked == TAsked::Interrupted) Shared.EndProgressLine(done);
      return FromAsked(asked);
    }
    const auto [pd, pi] = std::mismatch(device.begin(), device.end(), area.Image->Bytes.begin(),
                                        area.Image->Bytes.end());
    if (pd == device.end()) return TTransferOutcome::Done;
    const std::string k = std::to_string(pd - device.begin());
    Console.Line("Error verifying " + std::string(area.Name) + ": differs at offset " + k);
    Shared.Record.DeviceState = std::string("The images were written, but the device's ") + area.Name +
                                " reads back different from its image at offset " + k;
    Console.Reason(Shared.Record.DeviceState + ": run the same command again, or compare the device with mode V.");
    return TTransferOutcome::Verify;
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

  TTransferShared& Shared;
  const TToolConsole& Console;
  const TAreas& Areas;
  TRestoreCounts& Counts;
  // With Undo: the device's memory as the undo read found it.
  std::vector<uint8_t> HeldNvr, HeldFram;
  bool HeldKnown = false;
  bool HoldsImages = false;  // the undo read found both images on the device
  // The undo pair of an earlier restore of these images that did not finish.
  std::optional<TKeptPair> EarlierPair;
  // The way back this restore names (its own pair or that earlier one),
  // whose record of an unfinished restore goes once it finishes.
  std::optional<TUndoNames> Kept;
};

}  // namespace

TTransferOutcome RunRestore(TTransferShared& shared, const TAreas& areas, TRestoreCounts& counts) {
  return TRestore(shared, areas, counts).Run();
}
