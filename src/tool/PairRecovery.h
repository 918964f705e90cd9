// The one routine that finishes or undoes a pair's commit from its record,
// for the images a read saves and for undo pairs alike (PairRecovery.cpp).
#pragma once

#include <string>
#include <vector>

#include "CommitRecord.h"
#include "PairFiles.h"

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
// when it is the program's own plain file, under one name, whole and
// well-formed, names exactly this pair (nvrFile and framFile as the digest
// would name them), and every name it names is absent or holds what it
// gives for it (a target the new or the earlier bytes, a staged file the
// new ones, a kept file the earlier ones; staged and kept files the
// program's own), read without following a link or waiting on a FIFO.
// The commit is then finished, or undone where it cannot be, or where it
// had not moved anything and the earlier pair still matches its digest. A
// pair in place that matches its own digest is never removed or replaced
// by a roll-back, and one that is neither the recorded pair nor the
// earlier one makes the record untrusted. Otherwise nothing is moved or
// removed (Distrusted), the record and every file it names stay, and the
// pair is to be judged by its digest.
// Then what killed runs left beside the outputs is removed: only the
// program's own side files (plain files of this user under one name) of
// nvrFile, framFile and the digest; anything else under those names is
// listed in Foreign and left. Call it before anything else reads or writes
// those files, with the outputs locked (ClaimOutputs, OutputLock.h).
TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile,
                                   const TCommitSeam& seam = {});

// What the one routine made of a record on disk.
struct TSettled {
  TRecovery::TDone Done = TRecovery::TDone::Nothing;
  TFailure Forward, Back;  // the step that failed, of each way tried
  std::string Distrust;    // why the record is not evidence (Distrusted)
  bool WithDigest = false;
};

// Finishes or undoes the commit whose record lies beside the outputs, after
// checking every name the record names (see RecoverInterruptedCommit). A
// commit in progress (committing) is finished where it can be; a recovery
// undoes a commit that had moved nothing yet.
TSettled SettleRecordedCommit(const TOutputs& o, bool committing);
