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

// Puts the earlier NVR back, or removes the new one where there was none.
// Empty, or the reason it could not be done.
std::string Restore(const TStagedFile& nvr, const TEarlier& earlier) {
  if (!earlier.Exists) return RemoveFile(nvr.Target);
  return MoveOver(earlier.Keep, nvr.Target);
}

TFileResult Failed(const std::string& reason, const std::string& target, std::string* failedTarget) {
  if (failedTarget) *failedTarget = target;
  return TFileResult::Failure(reason);
}

}  // namespace

TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, std::string* failedTarget) {
  if (failedTarget) failedTarget->clear();
  TEarlier earlier;
  earlier.Keep = nvr.Temp + ".old";
  std::string reason = KeepEarlier(nvr.Target, earlier.Keep, earlier.Exists);
  if (!reason.empty()) {
    DiscardStaged(nvr);
    DiscardStaged(fram);
    return Failed(reason, nvr.Target, failedTarget);
  }
  reason = MoveOver(nvr.Temp, nvr.Target);
  if (!reason.empty()) {
    if (earlier.Exists) RemoveFile(earlier.Keep);
    DiscardStaged(nvr);
    DiscardStaged(fram);
    return Failed(reason, nvr.Target, failedTarget);
  }
  reason = MoveOver(fram.Temp, fram.Target);
  if (reason.empty()) {
    if (earlier.Exists) RemoveFile(earlier.Keep);
    return TFileResult::Success();
  }
  DiscardStaged(fram);
  const std::string undo = Restore(nvr, earlier);
  if (!undo.empty()) {
    // The earlier NVR image stays where it is, so that it is not lost.
    reason += "; " + nvr.Target + " is the new image, as its earlier one could not be put back (" + undo + ")";
    if (earlier.Exists) reason += ", kept as " + earlier.Keep;
  }
  return Failed(reason, fram.Target, failedTarget);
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
