// The digest of a backup: the SHA-256 of the NVR image and of the FRAM
// image, in a file beside the FRAM image in the format that `sha256sum -c`
// checks. Written after both images are in place, so a complete digest file
// means a complete pair; checked before a restore, so a changed, truncated
// or mismatched image is refused before the device is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageFile.h"

// framFile + ".sha256".
std::string DigestFileName(const std::string& framFile);

// Two lines, "<64 hex digits>  <name>\n", the NVR's first. The names are
// written so that `sha256sum -c` passes when run in the FRAM image's folder:
// the FRAM image by its base name; the NVR image by its base name when it
// is in the same folder, else by its path relative to that folder, or its
// full path where there is no relative one (another drive). A name holding
// a backslash or a line end is escaped as GNU sha256sum does.
std::string DigestText(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                       const std::vector<uint8_t>& fram);

// Writes DigestText to DigestFileName(framFile), whole or not at all.
TFileResult WriteDigestFile(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                            const std::vector<uint8_t>& fram);

struct TDigestCheck {
  enum class TState {
    Absent,    // no digest file beside the FRAM image
    Match,     // both images are the ones the digest was written for
    Mismatch,  // an image differs from its line, or cannot be read; Reason says which
    Unusable,  // the digest file cannot be read or is not a digest of a pair
  } State = TState::Absent;
  std::string Reason;      // for the operator, empty on Absent and Match
  std::string DigestFile;  // DigestFileName(framFile)
};

// Hashes both files whole, as they are on disk, and compares them by role
// with the digest file's lines: the first is the NVR's and the second the
// FRAM's, whatever names they carry, so a pair renamed since still checks.
TDigestCheck CheckAgainstDigest(const std::string& nvrFile, const std::string& framFile);
