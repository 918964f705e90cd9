// The names one commit of a pair uses, and the file steps taken on them:
// shared by the commit (ImagePair.cpp) and the one routine that finishes or
// undoes a commit from its record (PairRecovery.cpp).
#pragma once

#include <functional>
#include <string>

#include "Digest.h"
#include "ImageFile.h"

// For tests: called before each file step of one commit or one recovery
// (its number from 1, what it does: "write", "keep", "move", "remove",
// "flush", and the file it is for). Stop makes the step and every later one
// of that call not happen, as if the process had been killed there; Fail
// makes this one step fail. The program hands in none.
enum class TSeamAction { Go, Stop, Fail };
using TCommitSeam = std::function<TSeamAction(int step, const char* what, const std::string& path)>;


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
  // Digest = no with the NVR image named as the digest: one output.
  bool DigestIsNvr() const { return Target[kDigest] == Target[kNvr]; }
};

inline TOutputs OutputsOf(const std::string& nvrFile, const std::string& framFile, TSteps& steps) {
  return {{nvrFile, framFile, DigestFileName(framFile)}, &steps};
}

inline std::string FlushFolders(const TOutputs& o) {
  std::string why = o.Steps->Flush(o.Target[kNvr]);
  if (why.empty()) why = o.Steps->Flush(o.Target[kFram]);
  return why;
}

// A step that failed: the output it was for, and why.
struct TFailure {
  int Output = kFram;
  std::string Reason;
  bool Failed() const { return !Reason.empty(); }
};

