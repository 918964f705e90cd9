// The pair of images and its digest put in place as one commit, the way a
// database's rollback journal does it: the earlier files are kept under
// side names, a record of the commit (the new digest's lines and what is to
// be undone) is written and flushed, and only then does anything move. A
// run killed at any point leaves either no record, and the earlier files in
// place, or a record, from which the next run on these outputs finishes the
// commit (or undoes it, where it cannot be finished).
#include "ImagePair.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "CommitRecord.h"
#include "PairRecovery.h"
#include "Digest.h"
#include "ImageFile.h"
#include "Sha256.h"
#include "StagedFile.h"
#include "TempFiles.h"

namespace {

// The SHA-256 of the whole file at path, or empty when it cannot be read.
std::string HashOf(const std::string& path) {
  TImage image;
  return LoadImageFile(path, 0, 0, image).Ok ? image.Sha256 : std::string();
}

// Removes whatever this commit made before its record was written, and
// nothing else: a file in the way of one of its names is not its own.
void Abandon(const TOutputs& o, const std::vector<std::string>& made) {
  for (const std::string& path : made) o.Steps->Remove(path);
}

std::string WriteRecord(const TOutputs& o, const TCommitRecord& record, std::vector<std::string>& made) {
  const std::string text = CommitRecordText(record);
  const std::string next = SideFileName(o.Target[kFram], "commit-new");
  std::string why = o.Steps->Write(next, text, o.Target[kFram]);
  if (why.empty()) made.push_back(next);
  if (why.empty()) why = o.Steps->Move(next, o.Record());
  if (why.empty()) why = o.Steps->Flush(o.Record());
  if (!why.empty()) why += " (writing the record of the commit, " + o.Record() + ")";
  return why;
}

// Stages the digest and keeps the earlier files, each on the list of
// temporary files until the record takes them over.
TFailure Prepare(const TOutputs& o, TCommitRecord& record, std::vector<int>& slots, std::vector<std::string>& made) {
  if (record.WithDigest) {
    const std::string& text = record.DigestText;
    const std::string why = o.Steps->Write(o.New(kDigest), text, o.Target[kDigest]);
    if (!why.empty()) return {kDigest, why};
    made.push_back(o.New(kDigest));
    slots.push_back(RememberTemporaryFile(o.New(kDigest)));
  }
  for (int i = 0; i < kOutputs; ++i) {
    if (std::string blocked = ReplaceBlockedReason(o.Target[i]); !blocked.empty()) return {i, blocked};
    // An NVR image named as the digest (Digest = no) is one output: kept once.
    if (std::find(made.begin(), made.end(), o.Old(i)) != made.end()) {
      record.Earlier[i] = true;
      record.KeptHex[i] = HashOf(o.Old(i));
      continue;
    }
    const std::string why = o.Steps->Keep(o.Target[i], o.Old(i), record.Earlier[i]);
    if (!why.empty()) return {i, why};
    if (!record.Earlier[i]) continue;
    made.push_back(o.Old(i));
    slots.push_back(RememberTemporaryFile(o.Old(i)));
    record.KeptHex[i] = HashOf(o.Old(i));
  }
  if (std::string why = FlushFolders(o); !why.empty()) return {kFram, why};
  return {};
}

TFileResult FailedCommit(const TFailure& failure, const TOutputs& o, std::string* failedTarget) {
  if (failedTarget) *failedTarget = o.Target[failure.Output];
  return TFileResult::Failure(failure.Reason);
}

}  // namespace

TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, bool withDigest, std::string* failedTarget,
                       const TCommitSeam& seam) {
  const THeldInterruptions held;  // the commit runs to its end
  if (failedTarget) failedTarget->clear();
  TSteps steps(seam);
  const TOutputs o = OutputsOf(nvr.Target, fram.Target, steps);
  for (const TStagedFile* staged : {&nvr, &fram}) {
    if (!staged->Temp.empty()) continue;
    DiscardStaged(nvr);
    DiscardStaged(fram);
    return FailedCommit({staged == &nvr ? kNvr : kFram, "no image was staged for it"}, o, failedTarget);
  }
  TCommitRecord record;
  record.NvrHex = nvr.Sha256;
  record.FramHex = fram.Sha256;
  record.DigestText = DigestTextOfHashes(nvr.Target, nvr.Sha256, fram.Target, fram.Sha256);
  record.WithDigest = withDigest;
  std::vector<int> slots {nvr.Slot, fram.Slot};
  std::vector<std::string> made {nvr.Temp, fram.Temp};
  TFailure failure = Prepare(o, record, slots, made);
  if (!failure.Failed()) {
    if (std::string why = WriteRecord(o, record, made); !why.empty()) failure = {kFram, why};
  }
  if (failure.Failed()) {
    Abandon(o, made);
    for (const int slot : slots) ForgetTemporaryFile(slot);
    return FailedCommit(failure, o, failedTarget);
  }
  // From here the record owns the side files: a sudden exit must leave them.
  for (const int slot : slots) ForgetTemporaryFile(slot);
  // The same routine that a later run settles a cut-off commit with.
  const TSettled settled = SettleRecordedCommit(o, true);
  if (settled.Done == TRecovery::TDone::Finished && !settled.Forward.Failed()) return TFileResult::Success();
  failure = settled.Forward.Failed() ? settled.Forward : TFailure {kFram, settled.Distrust};
  if (settled.Done != TRecovery::TDone::RolledBack) {
    const std::string back = settled.Done == TRecovery::TDone::Failed
                                 ? o.Target[settled.Back.Output] + ": " + settled.Back.Reason
                                 : settled.Distrust;
    failure.Reason += "; putting the earlier files back failed too (" + back +
                      "): the next run on these files finishes the commit or undoes it";
  }
  return FailedCommit(failure, o, failedTarget);
}

TFileResult SavePair(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                     const std::vector<uint8_t>& fram, bool withDigest, std::string* failedTarget,
                     const TCommitSeam& seam) {
  TStagedFile staged[2];
  const std::string* names[] = {&nvrFile, &framFile};
  const std::vector<uint8_t>* images[] = {&nvr, &fram};
  for (int i = 0; i < 2; ++i) {
    const TFileResult r = StageImage(*names[i], images[i]->data(), images[i]->size(), staged[i]);
    if (r.Ok) continue;
    DiscardStaged(staged[0]);
    if (failedTarget) *failedTarget = *names[i];
    return r;
  }
  return CommitPair(staged[0], staged[1], withDigest, failedTarget, seam);
}

