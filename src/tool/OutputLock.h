// One run per backup: a lock on a side file beside each image
// (SideFileName(image, "lock")), taken before the first command and held
// until the run ends. A read takes it exclusive; a restore or a comparison
// takes it exclusive just long enough to finish or undo an interrupted
// commit, then shared, so that it never reads a pair in the middle of a
// commit. The system drops a lock whose holder dies. The platform code
// lives in outputlock_posix.cpp (flock) and outputlock_win32.cpp
// (LockFileEx).
#pragma once

#include <cstdint>
#include <string>

class TFileLock {
 public:
  enum class TTaken {
    Taken,        // held as asked
    Busy,         // another run holds it; Holder() says which
    Unavailable,  // the lock file cannot be made or locked here; Reason() says why
  };

  TFileLock() = default;
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Takes the lock on lockFile without waiting, and records in it this
  // process and its mode letter ("R", "W", "V") for a run that finds it busy.
  TTaken Take(const std::string& lockFile, bool exclusive, char mode);

  // Exclusive to shared. False when another run took it in between (the
  // change is not atomic), which then holds it.
  bool Share(char mode);

  // Lets go; the lock file is removed when no other run holds it. While
  // the lock is exclusive, the file is on the list of temporary files
  // (TempFiles.h), so a second interruption removes it too.
  void Release();

  bool Held() const;

  // After Busy: the other run's process number and mode letter, as it
  // recorded them (0 and ' ' when it has not yet).
  long HolderProcess() const { return OtherProcess; }
  char HolderMode() const { return OtherMode; }

  // After Unavailable: the system's reason.
  const std::string& Reason() const { return Why; }

 private:
  void Record(char mode);
  void ReadHolder();

  std::string Path;
  long OtherProcess = 0;
  char OtherMode = ' ';
  std::string Why;
  intptr_t Native = -1;  // the descriptor, or the Windows handle; -1: none
  int Slot = -1;         // on the list of temporary files while held alone
};
