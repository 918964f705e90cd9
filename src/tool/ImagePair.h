// The pair of images and its digest put in place as one commit that
// survives a crash, and the next run's finishing or undoing of one cut short.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "StagedFile.h"

// For tests: called before each file step of one commit or one recovery
// (its number from 1, what it does: "write", "keep", "move", "remove",
// "flush", and the file it is for). Stop makes the step and every later one
// of that call not happen, as if the process had been killed there; Fail
// makes this one step fail. The program hands in none.
enum class TSeamAction { Go, Stop, Fail };
using TCommitSeam = std::function<TSeamAction(int step, const char* what, const std::string& path)>;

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

// What the start of a run found of an earlier run on the same outputs.
struct TRecovery {
  enum class TDone {
    Nothing,     // no record of a commit
    Finished,    // the recorded commit was finished
    RolledBack,  // it was undone: the earlier files are in place
    Failed,      // it could be neither; Reason says why
    Distrusted,  // the record is not evidence of a commit of these outputs; Reason says why
  } Done = TDone::Nothing;
  std::string Nvr;                   // the pair the record named
  bool WithDigest = false;           // whether that commit wrote a digest
  std::string Reason;                // for Failed and Distrusted
  std::vector<std::string> Removed;  // leftover files removed
  std::vector<std::string> Foreign;  // "NAME: why" for files under side names that are not the program's own
};

// A record of a commit is evidence, never an order. It is acted on only
// when it is the program's own plain file, whole and well-formed, names
// exactly this pair (nvrFile and framFile as the digest would name them),
// and the files it relies on are there with the hashes it gives: the new
// images (staged or already in place) to finish the commit, the earlier
// ones (kept or still in place) to undo it. A commit that had not yet
// moved anything (the pair still matches its own digest) is undone.
// Otherwise nothing is moved or removed (Distrusted), the record and the
// side files stay, and the pair is to be judged by its digest.
// Then what killed runs left beside the outputs is removed: only the
// program's own side files (plain files of this user) of nvrFile,
// framFile and the digest; anything else under those names is listed in
// Foreign and left. Call it before anything else reads or writes those
// files, with the outputs locked (ClaimOutputs, OutputLock.h).
TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile,
                                   const TCommitSeam& seam = {});
