// The output lock on POSIX: flock on the lock file. A lock file may be
// removed by its last holder, so a lock taken is checked to be on the file
// the name still leads to, and taken again otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OutputLock.h"
#include "TempFiles.h"

namespace {

int FdOf(intptr_t native) { return static_cast<int>(native); }

// Empty when the file open on fd may be this program's lock file: a plain
// file of this user with no other name. Anything else was planted or is
// another's, and is never written.
std::string NotALockFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != geteuid()) return "it belongs to another user";
  if (st.st_nlink != 1) return "it has other names (hard links)";
  return {};
}

// Whether the name still leads to the file open on fd.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

bool TFileLock::Held() const { return Native >= 0; }

TFileLock::TTaken TFileLock::Take(const std::string& lockFile, bool exclusive, char mode) {
  Release();
  Path = lockFile;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a symbolic link planted under the lock's name is neither
    // followed nor truncated.
    const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      Why = errno == ELOOP ? "it is a symbolic link, not this program's own lock file; it was left as it is"
                           : std::strerror(errno);
      return TTaken::Unavailable;
    }
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        Native = fd;
        ReadHolder();
        Native = -1;
      }
      close(fd);
      if (err == EWOULDBLOCK) return TTaken::Busy;
      Why = std::strerror(err);
      return TTaken::Unavailable;
    }
    if (!StillNamed(fd, lockFile)) {
      close(fd);  // its last holder removed it meanwhile: take the new one
      continue;
    }
    if (std::string foreign = NotALockFile(fd); !foreign.empty()) {
      close(fd);  // locked only, never written: the lock goes with the descriptor
      Why = foreign + ", not this program's own lock file; it was left as it is";
      return TTaken::Unavailable;
    }
    Native = fd;
    Record(mode);
    if (exclusive) Slot = RememberTemporaryFile(lockFile);
    return TTaken::Taken;
  }
  Why = "the lock file keeps being replaced";
  return TTaken::Unavailable;
}

bool TFileLock::Share(char mode) {
  if (!Held()) return true;
  ForgetTemporaryFile(Slot);
  Slot = -1;
  if (flock(FdOf(Native), LOCK_SH | LOCK_NB) != 0) {
    ReadHolder();
    close(FdOf(Native));
    Native = -1;
    return false;
  }
  Record(mode);
  return true;
}

void TFileLock::Release() {
  ForgetTemporaryFile(Slot);
  Slot = -1;
  if (!Held()) return;
  const int fd = FdOf(Native);
  // Removed only by a run that can hold it alone, and only while the name
  // still leads to it; a run waiting on the old file sees that and retries.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, Path)) unlink(Path.c_str());
  close(fd);
  Native = -1;
}

void TFileLock::Record(char mode) {
  const std::string text = std::to_string(getpid()) + " " + mode + "\n";
  const int fd = FdOf(Native);
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = pwrite(fd, text.data(), text.size(), 0);
  }
}

void TFileLock::ReadHolder() {
  OtherProcess = 0;
  OtherMode = ' ';
  char text[64] = {};
  const ssize_t n = pread(FdOf(Native), text, sizeof text - 1, 0);
  if (n <= 0) return;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return;
  OtherProcess = pid;
  if (*end == ' ' && end[1] != '\0' && end[1] != '\n') OtherMode = end[1];
}
