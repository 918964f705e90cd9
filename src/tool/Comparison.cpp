// Mode V: each area read and compared with its image, each difference
// confirmed as the commands decide, and what to do said at the end.
#include "Comparison.h"

#include <algorithm>

namespace {

// Where an area differs from its image: the first offset (-1 when it
// does not) and how many bytes.
struct TDifference {
  int32_t First = -1;
  int32_t Count = 0;
};

class TComparison {
 public:
  TComparison(TTransferShared& shared, const TAreas& areas) : Shared(shared), Areas(areas) {}

  // The commands decide which differences a second reading must confirm.
  TTransferOutcome Run() {
    bool differs[2] = {false, false};
    std::vector<uint8_t> devices[2];
    TChunkNotes notes[2];
    std::vector<THeldChunk> compared;
    const TArea* areas[2] = {&Areas.Nvr, &Areas.Fram};
    for (int i = 0; i < 2; ++i) {
      if (const TAsked asked = CompareArea(*areas[i], devices[i], notes[i], compared, differs[i]);
          asked != TAsked::Done) {
        return FromAsked(asked);
      }
    }
    // What was compared over an earlier connection may have come from
    // another device.
    if (const TAsked asked = Shared.Commands.SettleComparison(compared, Shared.FramSize); asked != TAsked::Done) {
      return FromAsked(asked);
    }
    Shared.Say(Shared.Commands.NoiseText("a chunk counted as different only when a second reading confirmed it"));
    if (!differs[0] && !differs[1]) return TTransferOutcome::Done;
    SayWhatToDo(differs[1]);
    return TTransferOutcome::Verify;
  }

 private:
  // One area read into device and compared; its chunks appended to
  // compared.
  TAsked CompareArea(const TArea& area, std::vector<uint8_t>& device, TChunkNotes& notes,
                     std::vector<THeldChunk>& compared, bool& differs) {
    Shared.Console.Line(std::string("Verifying ") + area.Name + " ...");
    int32_t done = 0;
    TAsked asked = Shared.ReadInto(area, "Verified", TReadFor::Comparing, device, notes, done);
    TDifference difference;
    std::vector<THeldChunk> chunks;
    if (asked == TAsked::Done) {
      chunks = HeldChunks(area, device, notes);
      asked = FindDifference(area, chunks, difference);
    }
    if (asked != TAsked::Done) {
      if (asked == TAsked::Interrupted) {
        Shared.EndProgressLine(done);
        Shared.SayInterrupted("before the comparison was complete; nothing was written");
      }
      return asked;
    }
    if (difference.First >= 0) {
      SayDifference(area, difference);
      differs = true;
    }
    Append(compared, chunks);
    return TAsked::Done;
  }

  void SayDifference(const TArea& area, const TDifference& difference) const {
    const TToolConsole& console = Shared.Console;
    console.Line("Error verifying " + std::string(area.Name) + ": differs at offset " +
                 std::to_string(difference.First));
    console.Reason(std::string(area.Name) + ": " + std::to_string(difference.Count) + " of " +
                   std::to_string(area.Size) + " bytes differ from " + *area.File + ", the first at offset " +
                   std::to_string(difference.First) + ".");
    if (area.IsNvr() && NvrWritesReachFram(Shared.FramSize)) {
      console.Reason("This device has 64 KiB of FRAM: its NVR cannot be written, so a restore cannot make it "
                     "hold the NVR image.");
    }
  }

  // After mode V found a difference. A restore cannot mend an NVR that
  // lies beyond the writes' reach.
  void SayWhatToDo(bool framDiffers) const {
    const TToolConsole& console = Shared.Console;
    const int32_t framSize = Shared.FramSize, other = OtherModelFram(framSize);
    if (!framDiffers && NvrWritesReachFram(framSize)) {
      console.Reason("The device does not hold this backup's NVR, and a restore cannot change that on this device: "
                     "run mode R to take a new backup.");
      return;
    }
    // The other model's backup: only its first bytes were compared, and
    // mode W refuses it unless forced.
    if (framDiffers && Areas.Fram.Image->FileSize == other && other > framSize) {
      console.Reason("The device does not hold this backup, which is another register's: " + Shared.Run.FFName +
                     " holds " + std::to_string(other) + " bytes, the FRAM of the other model (64 KiB), and this "
                     "register's FRAM holds " + std::to_string(framSize) + ". Mode W refuses it unless the settings "
                     "file says ForceOtherModel = yes (then it writes its first " + std::to_string(framSize) +
                     " bytes); name this register's backup, or run mode R to take a new backup.");
      return;
    }
    console.Reason("The device does not hold this backup: run mode W to restore it, or mode R to take a new backup.");
  }

  // Each chunk as the commands confirm it, then its differing bytes counted.
  TAsked FindDifference(const TArea& area, const std::vector<THeldChunk>& chunks, TDifference& difference) {
    const uint8_t* image = area.Image->Bytes.data();
    difference = {};
    for (const THeldChunk& chunk : chunks) {
      const int32_t offs = chunk.Place.Offs, count = chunk.Place.Count;
      if (const TAsked asked = Shared.Commands.ConfirmDifference(chunk, image + offs, difference.First < 0);
          asked != TAsked::Done) {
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

  TTransferShared& Shared;
  const TAreas& Areas;
};

}  // namespace

TTransferOutcome RunComparison(TTransferShared& shared, const TAreas& areas) {
  return TComparison(shared, areas).Run();
}
