// The pair of images put in place together: the NVR, then the FRAM, with
// the earlier NVR kept until the FRAM is in place, so that a failed move
// can be undone.
#include "ImageFile.h"
#include "ImageSteps.h"

namespace {

// What the NVR target held before the pair was moved.
struct TEarlier {
  bool Exists = false;
  std::string Keep;  // its name while kept
};

TFileResult Failed(const std::string& reason, const std::string& target, std::string* failedTarget) {
  if (failedTarget) *failedTarget = target;
  return TFileResult::Failure(reason);
}

void DiscardBoth(const TStagedFile& nvr, const TStagedFile& fram) {
  DiscardStaged(nvr);
  DiscardStaged(fram);
}

// Keeps the earlier NVR, then moves the new one over it. Empty, or the
// reason; on failure nothing is kept.
std::string PutNvrInPlace(const TStagedFile& nvr, TEarlier& earlier) {
  earlier.Keep = nvr.Temp + ".old";
  std::string reason = KeepEarlier(nvr.Target, earlier.Keep, earlier.Exists);
  if (!reason.empty()) return reason;
  reason = MoveOver(nvr.Temp, nvr.Target);
  if (!reason.empty() && earlier.Exists) RemoveFile(earlier.Keep);
  return reason;
}

// Puts the earlier NVR back, or removes the new one where there was none.
// Empty, or what the operator must know when that failed: the earlier
// image then stays under its kept name, so that it is not lost.
std::string UndoNvr(const TStagedFile& nvr, const TEarlier& earlier) {
  const std::string undo = earlier.Exists ? MoveOver(earlier.Keep, nvr.Target) : RemoveFile(nvr.Target);
  if (undo.empty()) return {};
  std::string said = "; " + nvr.Target + " is the new image, as its earlier one could not be put back (" + undo + ")";
  if (earlier.Exists) said += ", kept as " + earlier.Keep;
  return said;
}

}  // namespace

TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, std::string* failedTarget) {
  if (failedTarget) failedTarget->clear();
  for (const TStagedFile* staged : {&nvr, &fram}) {
    if (!staged->Temp.empty()) continue;
    DiscardBoth(nvr, fram);
    return Failed("no image was staged for it", staged->Target, failedTarget);
  }
  TEarlier earlier;
  const std::string reason = PutNvrInPlace(nvr, earlier);
  if (!reason.empty()) {
    DiscardBoth(nvr, fram);
    return Failed(reason, nvr.Target, failedTarget);
  }
  const std::string framReason = MoveOver(fram.Temp, fram.Target);
  if (framReason.empty()) {
    if (earlier.Exists) RemoveFile(earlier.Keep);
    return TFileResult::Success();
  }
  DiscardStaged(fram);
  return Failed(framReason + UndoNvr(nvr, earlier), fram.Target, failedTarget);
}

void DiscardStaged(const TStagedFile& staged) {
  if (!staged.Temp.empty()) RemoveFile(staged.Temp);
}

TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size) {
  TStagedFile staged;
  const TFileResult r = StageImage(path, data, size, staged);
  if (!r.Ok) return r;
  const std::string reason = MoveOver(staged.Temp, path);
  if (reason.empty()) return TFileResult::Success();
  DiscardStaged(staged);
  return TFileResult::Failure(reason);
}
