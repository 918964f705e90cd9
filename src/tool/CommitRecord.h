// The record of a pair's commit in progress, as its text is written and read.
#pragma once

#include <string>

// The record of a commit in progress, beside the FRAM image under
// SideFileName(framFile, "commit"): the new digest's two lines (they name
// the new pair and hold its hashes), then "commit earlier=NFD
// digest=write|remove", where each of N, F, D is "-" for a target that did
// not exist before (its earlier file is kept under the "old" side name
// otherwise), and the last word says whether the commit leaves a digest;
// then "kept H H H", the hash of each earlier file kept ("-" for none).
// A record of version 1.3 has no "kept" line.
struct TCommitRecord {
  std::string DigestText;  // the first two lines
  std::string NvrHex, FramHex, NvrName;
  bool Earlier[3] = {};    // NVR, FRAM, digest
  bool WithDigest = true;
  std::string KeptHex[3];  // of each earlier file kept; empty where none, or not recorded
};

std::string CommitRecordText(const TCommitRecord& record);

// Empty, or why text is not a record of a commit.
std::string ParseCommitRecord(const std::string& text, TCommitRecord& record);
