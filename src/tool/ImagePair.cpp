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
#include "Digest.h"
#include "ImageFile.h"
#include "Sha256.h"
#include "StagedFile.h"
#include "TempFiles.h"

namespace {

// The file steps of one commit or one recovery. Every one goes through
// Step, so that a test's seam can stop the commit before any one of them,
// as a kill would (from then on nothing is done on disk), or make that step
// fail.
class TSteps {
 public:
  explicit TSteps(const TCommitSeam& seam) : Seam(seam) {}

  std::string Move(const std::string& from, const std::string& to) {
    return Step("move", to, [&] { return MoveOver(from, to); });
  }
  std::string Remove(const std::string& path) {
    return Step("remove", path, [&] { return RemoveFile(path); });
  }
  // Side files are removed only when they are the program's own plain
  // files: a link or another user's file under such a name is never touched.
  std::string RemoveOwn(const std::string& path) {
    if (!NameExists(path) || !ForeignFileReason(path).empty()) return {};
    return Remove(path);
  }
  std::string Flush(const std::string& path) {
    return Step("flush", path, [&] { return FlushFolderOf(path); });
  }
  std::string Write(const std::string& path, const std::string& text, const std::string& modeOf) {
    return Step("write", path, [&] {
      return WriteFlushed(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), modeOf);
    });
  }
  std::string Keep(const std::string& target, const std::string& keep, bool& exists) {
    exists = NameExists(target);
    return Step("keep", target, [&] { return KeepEarlier(target, keep, exists); });
  }

 private:
  std::string Step(const char* what, const std::string& path, const std::function<std::string()>& take) {
    if (Stopped) return "stopped";
    const TSeamAction action = Seam ? Seam(++Taken, what, path) : TSeamAction::Go;
    if (action == TSeamAction::Stop) Stopped = true;
    if (action != TSeamAction::Go) return action == TSeamAction::Stop ? "stopped" : "failed by a test";
    return take();
  }

  const TCommitSeam& Seam;
  int Taken = 0;
  bool Stopped = false;
};

// The three outputs of a pair.
enum TOutput { kNvr, kFram, kDigest, kOutputs };

// The outputs of one commit or recovery, and the steps it takes on them.
struct TOutputs {
  std::string Target[kOutputs];
  TSteps* Steps;

  std::string New(int i) const { return SideFileName(Target[i], "new"); }
  std::string Old(int i) const { return SideFileName(Target[i], "old"); }
  std::string Record() const { return SideFileName(Target[kFram], "commit"); }
};

TOutputs OutputsOf(const std::string& nvrFile, const std::string& framFile, TSteps& steps) {
  return {{nvrFile, framFile, DigestFileName(framFile)}, &steps};
}

// A step that failed: the output it was for, and why.
struct TFailure {
  int Output = kFram;
  std::string Reason;
  bool Failed() const { return !Reason.empty(); }
};

// The SHA-256 of the whole file at path, or empty when it cannot be read.
std::string HashOf(const std::string& path) {
  TImage image;
  return LoadImageFile(path, 0, 0, image).Ok ? image.Sha256 : std::string();
}

// The hash of what the commit puts in place of each output; empty for a
// digest that the commit removes.
std::string NewHash(const TCommitRecord& record, int i) {
  if (i == kNvr) return record.NvrHex;
  if (i == kFram) return record.FramHex;
  if (!record.WithDigest) return {};
  return Sha256Hex(reinterpret_cast<const uint8_t*>(record.DigestText.data()), record.DigestText.size());
}

// Empty when the file at path is the image whose hash is hex.
std::string HoldsImage(const std::string& path, const std::string& hex) {
  TImage image;
  const TFileResult loaded = LoadImageFile(path, 0, 0, image);
  if (!loaded.Ok) return loaded.Reason;
  return image.Sha256 == hex ? "" : "it is not the image the commit recorded";
}

// Whether an output holds the bytes whose hash is hex.
bool TargetHolds(const std::string& path, const std::string& hex) {
  return !hex.empty() && NameExists(path) && HoldsImage(path, hex).empty();
}

// Whether a side file is the program's own plain file and holds those bytes.
bool SideHolds(const std::string& path, const std::string& hex) {
  return NameExists(path) && ForeignFileReason(path).empty() && TargetHolds(path, hex);
}

// Empty when the file at path holds exactly text.
std::string HoldsText(const std::string& path, const std::string& text) {
  std::string held;
  const std::string why = ReadSmallFile(path, held);
  if (!why.empty()) return why;
  return held == text ? "" : "it is not the digest the commit recorded";
}

// Moves a staged file into place, or finds its bytes there already (a run
// cut short after the move). holds tells whether a file has the new bytes.
std::string PutInPlace(const TOutputs& o, const std::string& staged, const std::string& target,
                       const std::function<std::string(const std::string&)>& holds) {
  if (NameExists(staged)) {
    if (const std::string why = holds(staged); !why.empty()) return staged + ": " + why;
    return o.Steps->Move(staged, target);
  }
  if (const std::string why = holds(target); !why.empty()) return "no staged file, and " + target + ": " + why;
  return {};
}

std::string FlushFolders(const TOutputs& o) {
  std::string why = o.Steps->Flush(o.Target[kNvr]);
  if (why.empty()) why = o.Steps->Flush(o.Target[kFram]);
  return why;
}

// The record is done with: removed once the moves it covers are on disk,
// then the earlier files kept for it.
std::string CloseRecord(const TOutputs& o) {
  if (std::string why = FlushFolders(o); !why.empty()) return why;
  if (std::string why = o.Steps->Remove(o.Record()); !why.empty()) return why;
  if (std::string why = o.Steps->Flush(o.Record()); !why.empty()) return why;
  for (int i = 0; i < kOutputs; ++i) o.Steps->RemoveOwn(o.Old(i));
  return {};
}

// Every step may be repeated: a run that finds the record does it again.
TFailure RollForward(const TOutputs& o, const TCommitRecord& record) {
  // The earlier digest goes first: no digest beside a pair half moved is
  // better than the other pair's.
  if (!record.WithDigest || NameExists(o.New(kDigest))) {
    if (std::string why = o.Steps->Remove(o.Target[kDigest]); !why.empty()) return {kDigest, why};
  }
  const std::string* hexes[] = {&record.NvrHex, &record.FramHex};
  for (const int i : {kNvr, kFram}) {
    const std::string& hex = *hexes[i];
    const std::string why =
        PutInPlace(o, o.New(i), o.Target[i], [&hex](const std::string& path) { return HoldsImage(path, hex); });
    if (!why.empty()) return {i, why};
  }
  if (record.WithDigest) {
    const std::string& text = record.DigestText;
    const std::string why = PutInPlace(o, o.New(kDigest), o.Target[kDigest],
                                       [&text](const std::string& path) { return HoldsText(path, text); });
    if (!why.empty()) return {kDigest, why};
  }
  if (std::string why = CloseRecord(o); !why.empty()) return {kFram, why};
  return {};
}

// Puts back what was there before: the earlier file kept, or no file where
// there was none. Only what the commit itself put in place is removed, and
// an earlier file still in place (never moved) is left where it is.
TFailure RollBack(const TOutputs& o, const TCommitRecord& record) {
  for (const int i : {kNvr, kFram, kDigest}) {
    std::string why;
    if (!record.Earlier[i]) {
      if (TargetHolds(o.Target[i], NewHash(record, i))) why = o.Steps->Remove(o.Target[i]);
    } else if (NameExists(o.Old(i)) && !(NameExists(o.Target[i]) && HashOf(o.Old(i)) == HashOf(o.Target[i]))) {
      why = o.Steps->Move(o.Old(i), o.Target[i]);
    }
    if (!why.empty()) return {i, why};
  }
  for (int i = 0; i < kOutputs; ++i) o.Steps->RemoveOwn(o.New(i));
  if (std::string why = CloseRecord(o); !why.empty()) return {kFram, why};
  return {};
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

TFileResult Failed(const TFailure& failure, const TOutputs& o, std::string* failedTarget) {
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
    return Failed({staged == &nvr ? kNvr : kFram, "no image was staged for it"}, o, failedTarget);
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
    return Failed(failure, o, failedTarget);
  }
  // From here the record owns the side files: a sudden exit must leave them.
  for (const int slot : slots) ForgetTemporaryFile(slot);
  failure = RollForward(o, record);
  if (!failure.Failed()) return TFileResult::Success();
  const TFailure back = RollBack(o, record);
  if (back.Failed()) {
    failure.Reason += "; putting the earlier files back failed too (" + o.Target[back.Output] + ": " + back.Reason +
                      "): the next run on these files finishes the commit or undoes it";
  }
  return Failed(failure, o, failedTarget);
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

namespace {

// What the files beside a record show: whether the commit can be finished
// (every new file staged or already in place) and whether it can be undone
// (every earlier file kept or still in place, and nothing else where there
// was none).
struct TEvidence {
  bool Forward = true, Back = true;
};

TEvidence Weigh(const TOutputs& o, const TCommitRecord& record) {
  TEvidence found;
  for (int i = 0; i < kOutputs; ++i) {
    const std::string fresh = NewHash(record, i);
    const bool placed = TargetHolds(o.Target[i], fresh);
    found.Forward = found.Forward && (fresh.empty() || placed || SideHolds(o.New(i), fresh));
    const std::string& kept = record.KeptHex[i];
    if (!record.Earlier[i]) {
      found.Back = found.Back && (!NameExists(o.Target[i]) || placed);
    } else if (kept.empty()) {  // a record without the hashes of the earlier files
      found.Back = found.Back && NameExists(o.Old(i)) && ForeignFileReason(o.Old(i)).empty();
    } else {
      found.Back = found.Back && (SideHolds(o.Old(i), kept) || TargetHolds(o.Target[i], kept));
    }
  }
  return found;
}

// Empty when the record is whole, the program's own and names this pair.
std::string ReadRecord(const TOutputs& o, TCommitRecord& record) {
  if (std::string foreign = ForeignFileReason(o.Record()); !foreign.empty()) return foreign;
  std::string text;
  std::string why = ReadSmallFile(o.Record(), text);
  if (why.empty()) why = ParseCommitRecord(text, record);
  if (!why.empty()) return why;
  const std::string ours = DigestTextOfHashes(o.Target[kNvr], record.NvrHex, o.Target[kFram], record.FramHex);
  if (record.DigestText != ours) return "it names other files than " + o.Target[kNvr] + " and " + o.Target[kFram];
  return {};
}

// Nothing had moved yet when the pair still matches a digest other than
// the one the commit writes: removing the earlier digest is its first move.
bool NothingMovedYet(const TOutputs& o, const TCommitRecord& record) {
  std::string held;
  if (!NameExists(o.Target[kDigest]) || !ReadSmallFile(o.Target[kDigest], held).empty()) return false;
  if (held == record.DigestText) return false;
  return CheckAgainstDigest(o.Target[kNvr], o.Target[kFram]).State == TDigestCheck::TState::Match;
}

void Recover(const TOutputs& o, TRecovery& found) {
  TCommitRecord record;
  if (std::string why = ReadRecord(o, record); !why.empty()) {
    found.Done = TRecovery::TDone::Distrusted;
    found.Reason = o.Record() + " cannot be used: " + why;
    return;
  }
  const TEvidence evidence = Weigh(o, record);
  if (!evidence.Forward && !evidence.Back) {
    found.Done = TRecovery::TDone::Distrusted;
    found.Reason = o.Record() + " cannot be used: neither the new files it records nor the earlier ones are all "
                   "there with the hashes it gives";
    return;
  }
  found.Nvr = o.Target[kNvr];
  found.WithDigest = record.WithDigest;
  if (evidence.Forward && !(evidence.Back && NothingMovedYet(o, record))) {
    const TFailure forward = RollForward(o, record);
    found.Done = TRecovery::TDone::Finished;
    if (!forward.Failed()) return;
    found.Reason = forward.Reason;
  }
  const TFailure back = evidence.Back ? RollBack(o, record) : TFailure {kFram, "the earlier files are not all there"};
  found.Done = back.Failed() ? TRecovery::TDone::Failed : TRecovery::TDone::RolledBack;
  if (back.Failed()) {
    found.Reason = "it could not be finished (" + (found.Reason.empty() ? "the new files are not all there" : found.Reason) +
                   ") nor undone (" + o.Target[back.Output] + ": " + back.Reason + ")";
  }
}

// What killed runs left beside the outputs: removed (when clear) if it is
// the program's own, named if not.
void SortLeftovers(const TOutputs& o, bool clear, TRecovery& found) {
  for (const std::string& target : o.Target) {
    for (const char* tag : {"new", "old", "probe", "commit-new"}) {
      const std::string side = SideFileName(target, tag);
      if (!NameExists(side)) continue;
      if (std::string foreign = ForeignFileReason(side); !foreign.empty()) {
        found.Foreign.push_back(side + ": " + foreign);
      } else if (clear && RemoveFile(side).empty()) {
        found.Removed.push_back(side);
      }
    }
  }
}

}  // namespace

TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile, const TCommitSeam& seam) {
  const THeldInterruptions held;
  TRecovery found;
  TSteps steps(seam);
  const TOutputs o = OutputsOf(nvrFile, framFile, steps);
  if (NameExists(o.Record())) Recover(o, found);
  // A record not acted on keeps every file it might need.
  SortLeftovers(o, found.Done != TRecovery::TDone::Distrusted && found.Done != TRecovery::TDone::Failed, found);
  return found;
}
