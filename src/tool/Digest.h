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

// The same from the images' hashes (64 lower-case hex digits each).
std::string DigestTextOfHashes(const std::string& nvrFile, const std::string& nvrHex, const std::string& framFile,
                               const std::string& framHex);

// The NVR image's path from the name its digest line gives (relative to the
// FRAM image's folder, or absolute).
std::string NvrFileFromDigestName(const std::string& framFile, const std::string& nvrName);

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

// Compares two loaded images (their Sha256) by role with the digest file's
// lines: the first is the NVR's and the second the FRAM's, whatever names
// they carry, so a pair renamed since still checks. The names are for the
// reason only.
TDigestCheck CheckAgainstDigest(const std::string& nvrFile, const TImage& nvr, const std::string& framFile,
                                const TImage& fram);

// The same for both files as they are on disk, each read once, whole.
TDigestCheck CheckAgainstDigest(const std::string& nvrFile, const std::string& framFile);

// The two digests (lower case) of a digest file's text, and the NVR line's
// name when asked for; empty, or why the text is not a digest of a pair.
std::string ParseDigestText(const std::string& text, std::string& nvrHex, std::string& framHex,
                            std::string* nvrName = nullptr);

// Reads a digest-sized file whole: empty, or why it could not be (the
// system's reason, or that it is too long for a digest file).
std::string ReadSmallFile(const std::string& path, std::string& text);
