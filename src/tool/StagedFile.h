// An image written beside its target and put in place whole: flushed to
// disk under a side name, on the list of temporary files until it moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ImageFile.h"

// An image written beside its target and not yet in place.
struct TStagedFile {
  std::string Target;
  std::string Temp;    // SideFileName(Target, "new"); empty when nothing is staged
  std::string Sha256;  // of the bytes staged
  int Slot = -1;       // on the list of temporary files (TempFiles.h)
};

// Writes data to SideFileName(path, "new"), flushed to disk; path itself is
// untouched. On failure nothing is left behind and staged.Temp is empty.
TFileResult StageImage(const std::string& path, const uint8_t* data, std::size_t size, TStagedFile& staged);

// Removes a staged temporary file; errors are ignored, and a file never
// staged is no error.
void DiscardStaged(const TStagedFile& staged);

// Writes data to path whole or not at all: a temporary file in the same
// folder is flushed and renamed over the target, and the folder flushed, so
// a failed or interrupted run never leaves a truncated file.
TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size);
