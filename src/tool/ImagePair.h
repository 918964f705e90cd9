// The pair of images and its digest put in place as one commit that
// survives a crash, and the next run's finishing or undoing of one cut short.
#pragma once

#include <string>
#include <vector>

#include "ImageFile.h"
#include "PairRecovery.h"
#include "StagedFile.h"

// Puts both staged images in place, with their digest beside the FRAM image
// (withDigest) or with no digest there at all, as one commit that survives a
// crash: a record of the commit is written and flushed before anything
// moves, and the next run on these outputs finishes or undoes a commit that
// was cut short (RecoverInterruptedCommit). When a move fails, the earlier
// files go back: the folder holds the earlier pair with its digest or the
// new pair with its digest, never a mix. failedTarget, when given, receives
// the target that could not be put in place (empty on success). Nothing
// staged is left behind either way.
TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, bool withDigest,
                       std::string* failedTarget = nullptr, const TCommitSeam& seam = {});

// Stages both images and commits them: the whole of a read's saving.
TFileResult SavePair(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                     const std::vector<uint8_t>& fram, bool withDigest, std::string* failedTarget = nullptr,
                     const TCommitSeam& seam = {});

