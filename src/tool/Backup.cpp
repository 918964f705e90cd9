// Mode R: both areas read, staged beside their targets, settled as the
// line's evidence asks, and moved into place together with the digest.
#include "Backup.h"

#include "ImagePair.h"
#include "StagedFile.h"
#include "TempFiles.h"

namespace {

class TBackup {
 public:
  TBackup(TTransferShared& shared, const TAreas& areas) : Shared(shared), Areas(areas) {}

  TTransferOutcome Run() {
    TStagedFile staged[2];
    const TTransferOutcome outcome = ReadPair(staged);
    DiscardStaged(staged[0]);
    DiscardStaged(staged[1]);
    return outcome;
  }

 private:
  TTransferOutcome ReadPair(TStagedFile (&staged)[2]) {
    const TArea* areas[2] = {&Areas.Nvr, &Areas.Fram};
    TChunkNotes notes[2];
    bool saved = true;
    for (int i = 0; i < 2; ++i) {
      Shared.Console.Line(std::string("Reading ") + areas[i]->Name + " ...");
      int32_t done = 0;
      if (const TAsked asked =
              Shared.ReadInto(*areas[i], "Readed", TReadFor::Keeping, areas[i]->Image->Bytes, notes[i], done);
          asked != TAsked::Done) {
        return ReadStopped(asked, done);
      }
      // An output file that cannot be written does not stop the other area.
      saved = Stage(*areas[i], staged[i]) && saved;
    }
    if (const TAsked asked = Settle(areas, notes, staged, saved); asked != TAsked::Done) return ReadStopped(asked, 0);
    if (!saved) {
      Shared.SayNothingReplaced();
      return TTransferOutcome::OutputImage;
    }
    return CommitImages(staged);
  }

  // The noise, or a connection made again, may have come only after some
  // chunks were taken: what the commands read again is staged again.
  TAsked Settle(const TArea* const (&areas)[2], TChunkNotes (&notes)[2], TStagedFile (&staged)[2], bool& saved) {
    std::vector<uint8_t> before[2];
    std::vector<THeldChunk> chunks;
    for (int i = 0; i < 2; ++i) {
      before[i] = areas[i]->Image->Bytes;
      Append(chunks, HeldChunks(*areas[i], areas[i]->Image->Bytes, notes[i]));
    }
    if (const TAsked asked = Shared.Commands.SettleReadings(chunks, Shared.FramSize); asked != TAsked::Done) {
      return asked;
    }
    for (int i = 0; i < 2; ++i) {
      if (saved && areas[i]->Image->Bytes != before[i]) saved = Stage(*areas[i], staged[i]);
    }
    return TAsked::Done;
  }

  // The digest is part of the commit: one that cannot be written keeps
  // the earlier pair.
  TTransferOutcome CommitImages(TStagedFile (&staged)[2]) {
    std::string failed;
    const THeldInterruptions held;
    const TFileResult moved = CommitPair(staged[0], staged[1], Shared.Settings.Digest, &failed);
    staged[0] = staged[1] = {};  // the commit took them over
    if (!moved.Ok) {
      Shared.Console.FileError(failed, TFileAccess::Writing, moved.Reason + "; " + Shared.Unchanged() + ".");
      return TTransferOutcome::OutputImage;
    }
    SetLastWords({});  // nothing is left to say: the new pair is in place
    Shared.Record.Nvr = AreaRecord(Areas.Nvr);
    Shared.Record.Fram = AreaRecord(Areas.Fram);
    Shared.Say(Shared.Commands.ConfirmationText("every chunk was confirmed by a second reading"));
    return TTransferOutcome::Done;
  }

  TTransferOutcome ReadStopped(TAsked asked, int32_t done) {
    if (asked == TAsked::Interrupted) {
      Shared.EndProgressLine(done);
      Shared.SayInterrupted(Shared.Unchanged());
      return TTransferOutcome::Interrupted;
    }
    if (asked == TAsked::Moved) {
      Shared.SayNothingReplaced("check which register is connected, and run the same command again.");
      return TTransferOutcome::Spliced;
    }
    Shared.SayNothingReplaced();
    return TTransferOutcome::LinkFailed;
  }

  bool Stage(const TArea& area, TStagedFile& staged) {
    DiscardStaged(staged);
    const std::vector<uint8_t>& bytes = area.Image->Bytes;
    // The target must take the image too (it may have become a folder).
    TFileResult result = CheckCanCreate(*area.File);
    if (result.Ok) result = StageImage(*area.File, bytes.data(), bytes.size(), staged);
    if (result.Ok) return true;
    Shared.Console.FileError(*area.File, TFileAccess::Writing, result.Reason);
    return false;
  }

  TTransferShared& Shared;
  const TAreas& Areas;
};

}  // namespace

TTransferOutcome RunBackup(TTransferShared& shared, const TAreas& areas) { return TBackup(shared, areas).Run(); }
