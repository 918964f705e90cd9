// The run's claim on its files, before anything reads or writes them: the
// lock that keeps a second run off them, then an interrupted commit of an
// earlier run finished or undone, and what killed runs left removed.
#include "Outputs.h"

#include <chrono>
#include <thread>

#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"

namespace {

constexpr int kSharedWaits = 50;  // of 10 ms

char ModeLetter(const TRunState& run) { return run.IsCompare ? 'V' : run.IsWrite ? 'W' : 'R'; }

// Both images, the FRAM's first; one, when both names lead to one file
// (modes W and V may name it twice, and a lock is not taken twice).
std::vector<std::string> Images(const TRunState& run) {
  if (!CheckTwoFiles(run.NFName, run.FFName).Ok) return {run.FFName};
  return {run.FFName, run.NFName};
}

std::string BusyText(const std::string& image, const TFileLock& lock) {
  const char mode = lock.HolderMode();
  const std::string doing = mode == 'R' ? "is being written by another run"
                            : mode == 'W' || mode == 'V' ? "is being read by another run"
                                                         : "is in use by another run";
  const std::string process =
      lock.HolderProcess() > 0 ? " (process " + std::to_string(lock.HolderProcess()) + ")" : std::string();
  return "Refused: " + image + " " + doing + process + "; nothing was sent to the device.";
}

void SayRecovered(const TRecovery& found, const std::string& framFile, const TToolConsole& console) {
  const std::string pair = found.Nvr + " and " + framFile;
  const std::string earlier = "An earlier run was stopped while it put a new backup in place: ";
  switch (found.Done) {
    case TRecovery::TDone::Nothing:
    case TRecovery::TDone::Failed:
    case TRecovery::TDone::Distrusted:
      break;
    case TRecovery::TDone::Finished:
      console.Note(earlier + "its commit was finished, so " + pair + " are the new pair, " +
                     (found.WithDigest ? "with its digest." : "with no digest (Digest = no)."));
      break;
    case TRecovery::TDone::RolledBack:
      console.Note(earlier + "its commit could not be finished and was undone, so " + pair +
                     " are the earlier pair, as they were before that run.");
      break;
  }
  for (const std::string& foreign : found.Foreign) {
    console.Note("Warning: " + foreign + ": it is not this program's own file, and was left as it is.");
  }
  if (found.Removed.empty()) return;
  std::string names;
  for (const std::string& name : found.Removed) names += (names.empty() ? "" : ", ") + name;
  console.Note("Removed what an interrupted run left beside the images: " + names + ".");
}

// A record of a commit that is not evidence moved nothing; what the run may
// do beside it depends on whether the pair matches its own digest.
bool GoOnBesideDistrustedRecord(const TRunState& run, const TRecovery& found, const TToolConsole& console) {
  console.Note("Warning: " + found.Reason + "; nothing was moved or removed on its word, and it was left as it is.");
  const std::string record = SideFileName(run.FFName, "commit");
  if (ModeLetter(run) == 'R') {
    console.Reason("Refused: a backup here would replace " + record + " and the files beside it; look at them and "
                   "remove them to go on; nothing was sent to the device.");
    return false;
  }
  const TDigestCheck check = CheckAgainstDigest(run.NFName, run.FFName);
  if (check.State == TDigestCheck::TState::Match) {
    console.Note("The pair beside it, " + run.NFName + " and " + run.FFName + ", matches its digest " +
                 check.DigestFile + ".");
    return true;
  }
  const std::string unjudged = run.NFName + " and " + run.FFName + " cannot be judged by a digest (" +
                               (check.State == TDigestCheck::TState::Absent ? "there is none" : check.Reason) +
                               "): they may be half of one backup and half of another";
  if (run.IsCompare) {
    console.Note("Warning: " + unjudged + "; the comparison goes on.");
    return true;
  }
  console.Reason("Refused: " + unjudged + "; nothing was sent to the device.");
  return false;
}

// A read writes under the side names: one taken by a file that is not the
// program's own stops it before the device is asked anything.
bool SideNamesFree(const TRunState& run, const TRecovery& found, const TToolConsole& console) {
  if (ModeLetter(run) != 'R' || found.Foreign.empty()) return true;
  console.Reason("Refused: a backup writes under the names above, and files it did not make are in the way; remove "
                 "them after a look; nothing was sent to the device.");
  return false;
}

}  // namespace

bool ClaimOutputs(const TRunState& run, const TToolConsole& console, TOutputClaim& claim) {
  const char mode = ModeLetter(run);
  bool sharedWithAnother = false;
  const std::vector<std::string> images = Images(run);
  for (std::size_t i = 0; i < images.size(); ++i) {
    TFileLock& lock = claim.Locks[i];
    const std::string lockFile = SideFileName(images[i], "lock");
    TFileLock::TTaken taken = lock.Take(lockFile, true, mode);
    // Restores and comparisons may share the files with one another; one
    // that holds them alone for a moment (while it looks for an interrupted
    // commit) is waited for.
    for (int wait = 0; taken == TFileLock::TTaken::Busy && mode != 'R' && wait < kSharedWaits; ++wait) {
      if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      taken = lock.Take(lockFile, false, mode);
      sharedWithAnother = taken == TFileLock::TTaken::Taken;
      if (lock.HolderMode() == 'R') break;
    }
    if (taken == TFileLock::TTaken::Busy) {
      console.Reason(BusyText(images[i], lock));
      return false;
    }
    // A folder that takes no new file (a restore from read-only media) is
    // used unlocked; a read there fails on its own check right after.
    // So is a folder where something that is not a lock file of this
    // program lies under the lock's name; it is named, and left alone.
    if (taken == TFileLock::TTaken::Unavailable && (NameExists(lockFile) || (mode == 'R' && CheckCanCreate(images[i]).Ok))) {
      console.Note("Warning: " + images[i] + " cannot be locked (" + lockFile + ": " + lock.Reason() +
                     "): a second run on the same files would not be noticed; the run goes on");
    }
  }
  if (sharedWithAnother) {
    // The run that holds the files recovered them first; a record left
    // means that it could not.
    const std::string record = SideFileName(run.FFName, "commit");
    if (!NameExists(record)) return true;
    console.Reason("Refused: " + record + " records an interrupted commit that another run holding these files "
                   "could not finish; nothing was sent to the device.");
    return false;
  }
  const TRecovery found = RecoverInterruptedCommit(run.NFName, run.FFName);
  if (found.Done == TRecovery::TDone::Failed) {
    console.Reason("Refused: an earlier run was stopped while it put a new backup beside " + run.FFName +
                   " in place, and " + found.Reason + "; nothing was sent to the device.");
    return false;
  }
  SayRecovered(found, run.FFName, console);
  if (found.Done == TRecovery::TDone::Distrusted && !GoOnBesideDistrustedRecord(run, found, console)) return false;
  if (!SideNamesFree(run, found, console)) return false;
  if (mode == 'R') return true;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (claim.Locks[i].Share(mode)) continue;
    console.Reason(BusyText(images[i], claim.Locks[i]));
    return false;
  }
  return true;
}
