// An image staged beside its target, and one put in place whole.
#include "StagedFile.h"

#include "ImageFile.h"
#include "Sha256.h"
#include "TempFiles.h"

TFileResult StageImage(const std::string& path, const uint8_t* data, std::size_t size, TStagedFile& staged) {
  // Temp stays empty until the write has succeeded, so DiscardStaged does nothing after a failed
  // staging.
  staged = {path, {}, {}, -1};
  const std::string temp = SideFileName(path, "new");
  // Listed before the first byte is written, so that a half-written file is already on the list.
  const int slot = RememberTemporaryFile(temp);
  const std::string why = WriteFlushed(temp, data, size, path);
  if (!why.empty()) {
    ForgetTemporaryFile(slot);
    return TFileResult::Failure(why);
  }
  staged.Temp = temp;
  // The hash is of the bytes in memory, not of the file read back.
  staged.Sha256 = Sha256Hex(data, size);
  staged.Slot = slot;
  return TFileResult::Success();
}

void DiscardStaged(const TStagedFile& staged) {
  if (staged.Temp.empty()) return;
  RemoveFile(staged.Temp);
  ForgetTemporaryFile(staged.Slot);
}

TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size) {
  TStagedFile staged;
  const TFileResult r = StageImage(path, data, size, staged);
  if (!r.Ok) return r;
  // Lives until the function returns, so it spans the move, the folder's flush and the list's
  // update.
  const THeldInterruptions held;
  std::string reason = MoveOver(staged.Temp, path);
  // Flushed only after a successful move; a failure here is reported although path already names
  // the new image.
  if (reason.empty()) reason = FlushFolderOf(path);
  ForgetTemporaryFile(staged.Slot);
  if (reason.empty()) return TFileResult::Success();
  DiscardStaged(staged);
  return TFileResult::Failure(reason);
}
