// The image files: loading an image, replacing one whole, and telling
// whether two names lead to one file. Each call returns the reason for a
// failure, taken from the system call that failed, so the operator sees the
// real cause. The platform code lives in image_posix.cpp / image_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Ok, or the reason it is not: "holds 1000 of 4096 bytes",
// "No such file or directory", the system's own text on Windows.
struct TFileResult {
  bool Ok = true;
  std::string Reason;

  static TFileResult Success() { return {}; }
  static TFileResult Failure(std::string reason) { return {false, std::move(reason)}; }
};

// An image as loaded: its first bytes, and the length of the file when the
// file has one (a regular file; -1 for a pipe or a device, which are not
// read past the bytes wanted, so that a pipe kept open cannot stall the run).
struct TImage {
  std::vector<uint8_t> Bytes;
  int64_t FileSize = -1;
};

// Reads the first `size` bytes of path into image. A file shorter than that
// is a failure ("holds N of M bytes"); a longer one is not (see FileSize).
TFileResult LoadImageFile(const std::string& path, std::size_t size, TImage& image);

// Writes data to path whole or not at all: a temporary file in the same
// folder is renamed over the target, so a failed or interrupted run never
// leaves a truncated image and never spoils an earlier backup.
TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size);

// Whether a file can be created, or replaced, where path names it, asked
// before anything is read from the device: the path is not a folder, and
// its folder exists and takes a new file (a temporary one is created there
// and removed). The reason is the failing call's.
TFileResult CheckCanCreate(const std::string& path);

// An image written beside its target and not yet in place.
struct TStagedFile {
  std::string Target;
  std::string Temp;  // empty when nothing is staged
};

// Writes data to a temporary file beside path, flushed to disk; path itself
// is untouched. On failure nothing is left behind and staged.Temp is empty.
TFileResult StageImage(const std::string& path, const uint8_t* data, std::size_t size, TStagedFile& staged);

// Moves both staged images into place, the NVR first. When the FRAM's move
// fails after the NVR's succeeded, the earlier NVR file (kept as a hard link
// or a copy until then) is put back, or the new one removed where there was
// none: the folder holds the old pair or the new pair, never a mix. Every
// temporary file is removed, except an earlier image that could not be put
// back, which the reason names. failedTarget, when given, receives the
// target that could not be put in place (empty on success).
TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, std::string* failedTarget = nullptr);

// Removes a staged temporary file; errors are ignored, and a file never
// staged is no error.
void DiscardStaged(const TStagedFile& staged);

// Ok when a and b are two different files; otherwise the reason says how
// they meet: the same name once the folder is resolved ("./a" and "a"), or
// one existing file under two names (a hard or symbolic link). Names of
// files that do not exist yet are compared by where they would be written.
TFileResult CheckTwoFiles(const std::string& a, const std::string& b);

// The reason for an image shorter than its area: a plain count, since no
// call failed.
inline std::string ShortImageReason(std::size_t got, std::size_t wanted) {
  return "holds " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes";
}
