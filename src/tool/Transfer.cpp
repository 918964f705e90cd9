// The memory transfer: the size query, the images checked against the
// device's model, then a backup (mode R), a restore (mode W) or a
// comparison (mode V), each in its own file; and the images a run loads.
#include "Transfer.h"

#include <algorithm>

#include "Backup.h"
#include "Comparison.h"
#include "DeviceCommands.h"
#include "DeviceMemory.h"
#include "Restore.h"
#include "TempFiles.h"
#include "TransferArea.h"

namespace {

// A run's transfer: the size query, then, in modes W and V, both images
// checked against the device's model before the first memory command;
// then the mode's own sequence, on what it is handed.
class TTransfer {
 public:
  TTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
            const TSettings& settings, const TToolConsole& console, const TStopCheck& stop, TTransferRecord& record)
      : Run(run), Images(images), Settings(settings), Console(console),
        Commands(link, settings, console, stop), Shared(run, settings, console, Commands, record) {
    Commands.SetNoiseNotice(Run.IsWrite ? TRunKind::Restore : Run.IsCompare ? TRunKind::Comparison : TRunKind::Backup);
  }

  // The transfer, and the counts its record needs.
  TTransferOutcome Execute() {
    TRestoreCounts counts;
    const TTransferOutcome outcome = Move(counts);
    TRunCounts& record = Shared.Record.Counts;
    record = Commands.Counts();
    // A restore's confirmed chunks are those it read back, as its text
    // says; the undo read's are the pair's.
    record.ChunksConfirmed -= counts.UndoConfirmed;
    record.ChunksWritten = counts.Written;
    record.ChunksSkippedEqual = counts.Skipped;
    record.ChunksWrittenAgain = counts.Rewritten;
    return outcome;
  }

 private:
  TTransferOutcome Move(TRestoreCounts& counts) {
    SetLastWords(std::string("Interrupted again: the run ended at once; ") +
                 (Run.IsWrite || Run.IsCompare ? "nothing was written to the device" : Shared.Unchanged()) + ".");
    if (const TAsked asked = Commands.QuerySize(Shared.FramSize); asked != TAsked::Done) return SizeUnknown(asked);
    Shared.Record.FramSize = Shared.FramSize;
    const TAreas areas = AreasOf(Run, Images, Shared.FramSize);
    if (Run.IsWrite || Run.IsCompare) {
      if (const TTransferOutcome fit = ImagesFit(areas); fit != TTransferOutcome::Done) return fit;
      Shared.Record.Nvr = AreaRecord(areas.Nvr);
      Shared.Record.Fram = AreaRecord(areas.Fram);
    }
    if (Run.IsCompare) return RunComparison(Shared, areas);
    if (Run.IsWrite) {
      const TTransferOutcome outcome = RunRestore(Shared, areas, counts);
      if (outcome == TTransferOutcome::Done) SetLastWords({});
      return outcome;
    }
    return RunBackup(Shared, areas);
  }

  TTransferOutcome SizeUnknown(TAsked asked) {
    if (Run.IsWrite) Shared.NothingWritten();
    if (asked == TAsked::Failed) {
      if (Run.IsWrite) Console.Reason(Shared.Record.DeviceState + ".");
      return TTransferOutcome::LinkFailed;
    }
    Shared.SayInterrupted(Run.IsWrite ? "before anything was written: the device holds its earlier memory"
                                      : "before anything was read: " + Shared.Unchanged());
    return TTransferOutcome::Interrupted;
  }

  // Both images were loaded before the port was opened; whether the FRAM
  // image fills this device's FRAM is known only now, before the first
  // memory command: a short one must not leave a new NVR beside an old FRAM.
  TTransferOutcome ImagesFit(const TAreas& areas) {
    if (TooShortAsOtherModel(areas.Fram)) {
      if (Run.IsWrite) Shared.NothingWritten();
      SayTooShortAsOtherModel(areas.Fram);
      return TTransferOutcome::WrongModel;
    }
    if (!(CheckAreaImage(areas.Nvr) && CheckAreaImage(areas.Fram))) {
      if (Run.IsWrite) Shared.NothingWritten();
      return TTransferOutcome::InputImage;
    }
    if (RefusedAsOtherModel(areas.Fram)) {
      Shared.NothingWritten();
      SayOtherModel(areas.Fram);
      return TTransferOutcome::WrongModel;
    }
    return TTransferOutcome::Done;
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

  int32_t OtherModel() const { return OtherModelFram(Shared.FramSize); }

  // A FRAM image exactly the size of the other model's FRAM is a backup of
  // another register: written, it would leave this one's memory a mix of
  // two registers'. A restore refuses it unless the expert forces it.
  bool RefusedAsOtherModel(const TArea& area) const {
    return Run.IsWrite && !area.IsNvr() && area.Image->FileSize == OtherModel() && !Settings.ForceOtherModel;
  }

  // The smaller model's FRAM image for the larger FRAM: it cannot fill it,
  // forced or not.
  bool TooShortAsOtherModel(const TArea& area) const {
    return !area.IsNvr() && area.Image->FileSize == OtherModel() && OtherModel() < Shared.FramSize;
  }

  // "Error file <F> reading ..." on standard output, as scripts know it of
  // an image that does not fill its area; then why, on standard error.
  void SayTooShortAsOtherModel(const TArea& area) const {
    Console.Line("Error file <" + *area.File + "> reading ...");
    Console.Reason("Refused: " + *area.File + " holds " + std::to_string(OtherModel()) +
                   " bytes, the FRAM of the other model (32 KiB), and this register's FRAM holds " +
                   std::to_string(Shared.FramSize) + ": it is another register's backup, too short to " +
                   (Run.IsCompare ? "compare with" : "fill") + " this one. Nothing was written to the device. Name "
                   "this register's backup.");
  }

  void SayOtherModel(const TArea& area) const {
    Console.Reason("Refused: " + *area.File + " holds " + std::to_string(OtherModel()) +
                   " bytes, the FRAM of the other model, and this register's FRAM holds " +
                   std::to_string(Shared.FramSize) + ": it is another register's backup. Nothing was written to the "
                   "device. Name this register's backup, or set ForceOtherModel = yes to write its first " +
                   std::to_string(Shared.FramSize) + " bytes all the same.");
  }

  const TRunState& Run;
  TPairImages& Images;
  const TSettings& Settings;
  const TToolConsole& Console;
  TDeviceCommands Commands;
  TTransferShared Shared;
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
  return {{run.NFName, TDeviceMemory::kNvrSize, TDeviceMemory::kNvrSize, images.Nvr, images.NvrUnread},
          {run.FFName, TDeviceMemory::kSmallFram, TDeviceMemory::kLargeFram, images.Fram, images.FramUnread}};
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
  return (nvr == TDeviceMemory::kSmallFram || nvr == TDeviceMemory::kLargeFram) && fram == TDeviceMemory::kNvrSize;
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
                     std::to_string(TDeviceMemory::kNvrSize) +
                     ", an NVR image. Name the NVR image first, then the FRAM image.");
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
  record = {};
  return TTransfer(link, run, images, settings, console, stop, record).Execute();
}
