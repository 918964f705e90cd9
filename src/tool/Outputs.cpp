// The run's claim on its files, before anything reads or writes them: the
// lock that keeps a second run off them, then an interrupted commit of an
// earlier run finished or undone, and what killed runs left removed.
#include <chrono>
#include <thread>

#include "Digest.h"
#include "ImageFile.h"
#include "ImageSteps.h"
#include "Memxfr.h"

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
  if (found.Removed.empty()) return;
  std::string names;
  for (const std::string& name : found.Removed) names += (names.empty() ? "" : ", ") + name;
  console.Note("Removed what an interrupted run left beside the images: " + names + ".");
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
    if (taken == TFileLock::TTaken::Unavailable && mode == 'R' && CheckCanCreate(images[i]).Ok) {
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
  if (mode == 'R') return true;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (claim.Locks[i].Share(mode)) continue;
    console.Reason(BusyText(images[i], claim.Locks[i]));
    return false;
  }
  return true;
}
