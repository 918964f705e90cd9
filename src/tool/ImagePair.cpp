// The pair of images and its digest put in place as one commit, the way a
// database's rollback journal does it: the earlier files are kept under
// side names, a record of the commit (the new digest's lines and what is to
// be undone) is written and flushed, and only then does anything move. A
// run killed at any point leaves either no record, and the earlier files in
// place, or a record, from which the next run on these outputs finishes the
// commit (or undoes it, where it cannot be finished).
#include <functional>
#include <vector>

#include "Digest.h"
#include "ImageFile.h"
#include "ImageSteps.h"
#include "Platform.h"
#include "Sha256.h"
#include "TempFiles.h"

namespace {

TCommitSeam Seam;  // tests only
int StepsTaken = 0;
bool Stopped = false;

// Every file step of a commit goes through here, so that a test can stop
// the commit before any one of them, as a kill would (from then on nothing
// is done on disk), or make that step fail.
std::string Step(const char* what, const std::string& path, const std::function<std::string()>& take) {
  if (Stopped) return "stopped";
  const TSeamAction action = Seam ? Seam(++StepsTaken, what, path) : TSeamAction::Go;
  if (action == TSeamAction::Stop) Stopped = true;
  if (action != TSeamAction::Go) return action == TSeamAction::Stop ? "stopped" : "failed by a test";
  return take();
}

std::string Move(const std::string& from, const std::string& to) {
  return Step("move", to, [&] { return MoveOver(from, to); });
}
std::string Remove(const std::string& path) {
  return Step("remove", path, [&] { return RemoveFile(path); });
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

// The three outputs of a pair.
enum TOutput { kNvr, kFram, kDigest, kOutputs };

struct TOutputs {
  std::string Target[kOutputs];

  std::string New(int i) const { return SideFileName(Target[i], "new"); }
  std::string Old(int i) const { return SideFileName(Target[i], "old"); }
  std::string Record() const { return SideFileName(Target[kFram], "commit"); }
};

TOutputs OutputsOf(const std::string& nvrFile, const std::string& framFile) {
  return {{nvrFile, framFile, DigestFileName(framFile)}};
}

// A step that failed: the output it was for, and why.
struct TFailure {
  int Output = kFram;
  std::string Reason;
  bool Failed() const { return !Reason.empty(); }
};

// Empty when the file at path is the image whose hash is hex.
std::string HoldsImage(const std::string& path, const std::string& hex) {
  TImage image;
  const TFileResult loaded = LoadImageFile(path, 0, 0, image);
  if (!loaded.Ok) return loaded.Reason;
  return image.Sha256 == hex ? "" : "it is not the image the commit recorded";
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
std::string PutInPlace(const std::string& staged, const std::string& target,
                       const std::function<std::string(const std::string&)>& holds) {
  if (NameExists(staged)) {
    if (const std::string why = holds(staged); !why.empty()) return staged + ": " + why;
    return Move(staged, target);
  }
  if (const std::string why = holds(target); !why.empty()) return "no staged file, and " + target + ": " + why;
  return {};
}

std::string FlushFolders(const TOutputs& o) {
  std::string why = Flush(o.Target[kNvr]);
  if (why.empty()) why = Flush(o.Target[kFram]);
  return why;
}

// The record is done with: removed once the moves it covers are on disk,
// then the earlier files kept for it.
std::string CloseRecord(const TOutputs& o) {
  if (std::string why = FlushFolders(o); !why.empty()) return why;
  if (std::string why = Remove(o.Record()); !why.empty()) return why;
  if (std::string why = Flush(o.Record()); !why.empty()) return why;
  for (int i = 0; i < kOutputs; ++i) Remove(o.Old(i));
  return {};
}

// Every step may be repeated: a run that finds the record does it again.
TFailure RollForward(const TOutputs& o, const TCommitRecord& record) {
  // The earlier digest goes first: no digest beside a pair half moved is
  // better than the other pair's.
  if (!record.WithDigest || NameExists(o.New(kDigest))) {
    if (std::string why = Remove(o.Target[kDigest]); !why.empty()) return {kDigest, why};
  }
  const std::string* hexes[] = {&record.NvrHex, &record.FramHex};
  for (const int i : {kNvr, kFram}) {
    const std::string& hex = *hexes[i];
    const std::string why =
        PutInPlace(o.New(i), o.Target[i], [&hex](const std::string& path) { return HoldsImage(path, hex); });
    if (!why.empty()) return {i, why};
  }
  if (record.WithDigest) {
    const std::string& text = record.DigestText;
    const std::string why = PutInPlace(o.New(kDigest), o.Target[kDigest],
                                       [&text](const std::string& path) { return HoldsText(path, text); });
    if (!why.empty()) return {kDigest, why};
  }
  if (std::string why = CloseRecord(o); !why.empty()) return {kFram, why};
  return {};
}

// Puts back what was there before: the earlier file kept, or no file where
// there was none.
TFailure RollBack(const TOutputs& o, const TCommitRecord& record) {
  for (const int i : {kNvr, kFram, kDigest}) {
    std::string why;
    if (!record.Earlier[i]) why = Remove(o.Target[i]);
    else if (NameExists(o.Old(i))) why = Move(o.Old(i), o.Target[i]);
    if (!why.empty()) return {i, why};
  }
  for (int i = 0; i < kOutputs; ++i) Remove(o.New(i));
  if (std::string why = CloseRecord(o); !why.empty()) return {kFram, why};
  return {};
}

// Removes whatever this commit made before its record was written.
void Abandon(const TOutputs& o, const TCommitRecord& record) {
  for (int i = 0; i < kOutputs; ++i) {
    Remove(o.New(i));
    if (record.Earlier[i]) Remove(o.Old(i));
  }
  Remove(SideFileName(o.Target[kFram], "commit-new"));
}

std::string WriteRecord(const TOutputs& o, const TCommitRecord& record) {
  const std::string text = CommitRecordText(record);
  const std::string next = SideFileName(o.Target[kFram], "commit-new");
  std::string why = Write(next, text, o.Target[kFram]);
  if (why.empty()) why = Move(next, o.Record());
  if (why.empty()) why = Flush(o.Record());
  if (!why.empty()) why += " (writing the record of the commit, " + o.Record() + ")";
  return why;
}

// Stages the digest and keeps the earlier files, each on the list of
// temporary files until the record takes them over.
TFailure Prepare(const TOutputs& o, TCommitRecord& record, std::vector<int>& slots) {
  if (record.WithDigest) {
    const std::string& text = record.DigestText;
    const std::string why = Write(o.New(kDigest), text, o.Target[kDigest]);
    if (!why.empty()) return {kDigest, why};
    slots.push_back(RememberTemporaryFile(o.New(kDigest)));
  }
  for (int i = 0; i < kOutputs; ++i) {
    Remove(o.Old(i));
    const std::string why = Keep(o.Target[i], o.Old(i), record.Earlier[i]);
    if (!why.empty()) return {i, why};
    if (record.Earlier[i]) slots.push_back(RememberTemporaryFile(o.Old(i)));
  }
  if (std::string why = FlushFolders(o); !why.empty()) return {kFram, why};
  return {};
}

TFileResult Failed(const TFailure& failure, const TOutputs& o, std::string* failedTarget) {
  if (failedTarget) *failedTarget = o.Target[failure.Output];
  return TFileResult::Failure(failure.Reason);
}

}  // namespace

std::string SideFileName(const std::string& target, const char* tag) {
  std::size_t cut = target.size();
  while (cut > 0 && !IsPathSeparator(target[cut - 1])) --cut;
  return target.substr(0, cut) + "." + target.substr(cut) + "." + tag + ".partial";
}

std::string CommitRecordText(const TCommitRecord& record) {
  const std::string earlier = std::string(record.Earlier[kNvr] ? "N" : "-") + (record.Earlier[kFram] ? "F" : "-") +
                              (record.Earlier[kDigest] ? "D" : "-");
  return record.DigestText + "commit earlier=" + earlier + " digest=" + (record.WithDigest ? "write" : "remove") +
         "\n";
}

std::string ParseCommitRecord(const std::string& text, TCommitRecord& record) {
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos || text.back() != '\n') return "it is not a whole record of a commit";
  record.DigestText = text.substr(0, second + 1);
  if (std::string why = ParseDigestText(record.DigestText, record.NvrHex, record.FramHex, &record.NvrName);
      !why.empty()) {
    return why;
  }
  const std::string last = text.substr(second + 1);
  const std::string head = "commit earlier=";
  const std::string notRecord = "its last line is not \"commit earlier=NFD digest=write|remove\"";
  if (last.size() < head.size() + 3 || last.compare(0, head.size(), head) != 0) return notRecord;
  const std::string tail = last.substr(head.size() + 3);
  if (tail != " digest=write\n" && tail != " digest=remove\n") return notRecord;
  const char* marks = "NFD";
  for (int i = 0; i < kOutputs; ++i) {
    const char c = last[head.size() + static_cast<std::size_t>(i)];
    if (c != marks[i] && c != '-') return notRecord;
    record.Earlier[i] = c == marks[i];
  }
  record.WithDigest = tail == " digest=write\n";
  return {};
}

TFileResult StageImage(const std::string& path, const uint8_t* data, std::size_t size, TStagedFile& staged) {
  staged = {path, {}, {}, -1};
  const std::string temp = SideFileName(path, "new");
  const int slot = RememberTemporaryFile(temp);
  const std::string why = WriteFlushed(temp, data, size, path);
  if (!why.empty()) {
    ForgetTemporaryFile(slot);
    return TFileResult::Failure(why);
  }
  staged.Temp = temp;
  staged.Sha256 = Sha256Hex(data, size);
  staged.Slot = slot;
  return TFileResult::Success();
}

void DiscardStaged(const TStagedFile& staged) {
  if (staged.Temp.empty()) return;
  RemoveFile(staged.Temp);
  ForgetTemporaryFile(staged.Slot);
}

TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, bool withDigest, std::string* failedTarget) {
  const THeldInterruptions held;  // the commit runs to its end
  if (failedTarget) failedTarget->clear();
  const TOutputs o = OutputsOf(nvr.Target, fram.Target);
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
  TFailure failure = Prepare(o, record, slots);
  if (!failure.Failed()) {
    if (std::string why = WriteRecord(o, record); !why.empty()) failure = {kFram, why};
  }
  if (failure.Failed()) {
    Abandon(o, record);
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
                     const std::vector<uint8_t>& fram, bool withDigest, std::string* failedTarget) {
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
  return CommitPair(staged[0], staged[1], withDigest, failedTarget);
}

TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile) {
  const THeldInterruptions held;
  TRecovery found;
  const std::string recordFile = SideFileName(framFile, "commit");
  if (NameExists(recordFile)) {
    TCommitRecord record;
    std::string text;
    std::string why = ReadSmallFile(recordFile, text);
    if (why.empty()) why = ParseCommitRecord(text, record);
    if (!why.empty()) {
      found.Done = TRecovery::TDone::Failed;
      found.Reason = recordFile + " cannot be used: " + why;
      return found;
    }
    const TOutputs o = OutputsOf(NvrFileFromDigestName(framFile, record.NvrName), framFile);
    found.Nvr = o.Target[kNvr];
    found.WithDigest = record.WithDigest;
    const TFailure forward = RollForward(o, record);
    found.Done = TRecovery::TDone::Finished;
    if (forward.Failed()) {
      const TFailure back = RollBack(o, record);
      found.Done = back.Failed() ? TRecovery::TDone::Failed : TRecovery::TDone::RolledBack;
      if (back.Failed()) {
        found.Reason = "it could not be finished (" + forward.Reason + ") nor undone (" + o.Target[back.Output] +
                       ": " + back.Reason + ")";
        return found;
      }
    }
  }
  for (const std::string& target : {nvrFile, framFile, DigestFileName(framFile)}) {
    for (const char* tag : {"new", "old", "probe", "commit-new"}) {
      const std::string side = SideFileName(target, tag);
      if (NameExists(side) && RemoveFile(side).empty()) found.Removed.push_back(side);
    }
  }
  return found;
}

void SetCommitSeamForTest(TCommitSeam seam) {
  Seam = std::move(seam);
  StepsTaken = 0;
  Stopped = false;
}

TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size) {
  TStagedFile staged;
  const TFileResult r = StageImage(path, data, size, staged);
  if (!r.Ok) return r;
  const THeldInterruptions held;
  std::string reason = MoveOver(staged.Temp, path);
  if (reason.empty()) reason = FlushFolderOf(path);
  ForgetTemporaryFile(staged.Slot);
  if (reason.empty()) return TFileResult::Success();
  DiscardStaged(staged);
  return TFileResult::Failure(reason);
}
