// UUCP lock files on POSIX.
#include "portlock_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum class TOwner { None, Live, Gone };

// A lock file with no process id yet is a program between creating it and
// writing its id: in use while it is young, as other lock tools take it.
constexpr std::time_t kYoungLockSeconds = 60;

// The process id a lock file holds: ten ASCII characters and a newline
// (HDB), or the four bytes of an int that the oldest programs wrote. 0 when
// it holds none.
pid_t ReadPid(int fd) {
  char text[64] {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  if (n == static_cast<ssize_t>(sizeof(int)) && (text[0] < ' ' || text[3] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Whether the lock at path is held, and by whom. A lock of a process that
// is gone holds nothing, nor does one that has named no process for a
// minute. One that cannot be read is taken as held: it may be another
// program's. unreadable says why a held lock names no process.
TOwner OwnerOf(const std::string& path, pid_t& pid, std::string& unreadable) {
  pid = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return TOwner::None;
    unreadable = path + " cannot be read: " + std::strerror(errno);
    return TOwner::Live;
  }
  struct stat st {};
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  pid = plain ? ReadPid(fd) : 0;
  ::close(fd);
  if (!plain) {
    unreadable = path + " is not a plain file";
    return TOwner::Live;
  }
  if (pid == 0 && std::time(nullptr) - st.st_mtime < kYoungLockSeconds) {
    unreadable = path + " holds no process id yet: a program is taking the port";
    return TOwner::Live;
  }
  if (pid == 0) return TOwner::Gone;
  // EPERM: the process is there, it belongs to another user.
  if (::kill(pid, 0) == 0 || errno == EPERM) return TOwner::Live;
  return TOwner::Gone;
}

std::string Lead(const std::string& folder) { return folder.empty() || folder.back() == '/' ? folder : folder + "/"; }

// One entry a folder, however many names lead to it (/var/lock is often a
// link to /run/lock); folders that do not exist are left out.
std::vector<std::string> Distinct(const std::vector<std::string>& folders) {
  std::vector<std::string> out, real;
  for (const std::string& folder : folders) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) continue;
    const std::string r = resolved;
    std::free(resolved);
    bool seen = false;
    for (const std::string& s : real) seen = seen || s == r;
    if (seen) continue;
    real.push_back(r);
    out.push_back(folder);
  }
  return out;
}

// Whether no other live process holds the lock of this name in any of the
// folders; the locks of processes that are gone are removed on the way.
bool NoLiveHolder(const std::vector<std::string>& folders, const std::string& name, std::string& reason) {
  for (const std::string& folder : folders) {
    const std::string path = Lead(folder) + name;
    pid_t pid = 0;
    std::string unreadable;
    switch (OwnerOf(path, pid, unreadable)) {
      case TOwner::None: break;
      case TOwner::Live:
        if (pid == ::getpid()) break;  // another link of this process holds the port
        reason = unreadable.empty() ? "is locked by process " + std::to_string(pid) + " (" + path + ")"
                                    : "is locked by another program (" + unreadable + ")";
        return false;
      case TOwner::Gone:
        ::unlink(path.c_str());  // stale: its process is gone
        break;
    }
  }
  return true;
}

// The last component of a path.
std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> UucpLockFolders() {
  const char* named = std::getenv("MEMXFR_LOCK_DIRS");
  if (!named || !*named) return {"/var/lock", "/run/lock"};
  std::vector<std::string> folders;
  const std::string list = named;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::string UucpLockName(const std::string& device) {
  std::string path = device;
  if (char* resolved = ::realpath(device.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return "LCK.." + LastComponent(path);
}

std::vector<std::string> UucpLockNames(const std::string& device) {
  const std::string resolved = UucpLockName(device);
  const std::string given = "LCK.." + LastComponent(device);
  if (given == resolved || LastComponent(device).empty()) return {resolved};
  return {given, resolved};
}

namespace {

std::string Joined(const std::vector<std::string>& folders) {
  std::string all;
  for (const std::string& folder : folders) all += (all.empty() ? "" : ", ") + folder;
  return all;
}

// Whether errno, after creating a file in a folder, says the folder takes
// no file of this user.
bool FolderClosed(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Which file a name holds: its device, its number and when it last
// changed (a number the system gives again to a new file comes with a new
// time). Empty when nothing is there.
std::string IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

bool IsOwnPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The staging file, created new: never written through what is there.
int CreateStaged(const std::string& staged) {
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A staging file of an earlier process with this number, left by a kill,
  // is removed when it is a plain file of this user; anything else under
  // that name is never written through.
  if (fd < 0 && errno == EEXIST && IsOwnPlainFile(staged) && ::unlink(staged.c_str()) == 0) {
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  return fd;
}

// The process id, written whole; the file readable by all, whatever the
// umask: other programs read the owner. Empty, or why not.
std::string WritePid(int fd) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  if (::fchmod(fd, 0644) != 0 || ::write(fd, text, static_cast<std::size_t>(n)) != n) return std::strerror(errno);
  return {};
}

}  // namespace

bool TUucpLock::Take(const std::string& device, const std::vector<std::string>& folders, std::string& reason) {
  Release();
  Notice.clear();
  const std::string name = UucpLockName(device);
  const std::vector<std::string> distinct = Distinct(folders);
  for (const std::string& held : UucpLockNames(device)) {
    if (!NoLiveHolder(distinct, held, reason)) return false;
  }
  std::string closed;  // the folders that take no lock file of this user, and why
  for (const std::string& folder : distinct) {
    std::string why;
    switch (Create(folder, name, why)) {
      case TCreated::Held: return true;
      case TCreated::Closed: closed += (closed.empty() ? "" : "; ") + folder + ": " + why; continue;
      case TCreated::Failed: reason = why; return false;
    }
  }
  // Only a folder that is not there, or that this user may not write to,
  // lets the port be used without a lock; that is said.
  Notice = "used without a UUCP lock file, as " +
           (distinct.empty() ? "no lock folder exists (" + Joined(folders) + ")"
                             : "no lock folder takes one (" + closed + ")") +
           ": a program that keeps the port by such locks would not see this run";
  return true;
}

// Written under a name of its own and linked into place, so that nobody
// ever reads a lock file without its process id.
TUucpLock::TCreated TUucpLock::Create(const std::string& folder, const std::string& name, std::string& why) {
  const std::string path = Lead(folder) + name;
  const std::string staged = Lead(folder) + "LTMP." + std::to_string(::getpid());
  const int fd = CreateStaged(staged);
  if (fd < 0) {
    const int err = errno;
    why = std::strerror(err);
    if (FolderClosed(err)) return TCreated::Closed;
    why = "cannot be locked: " + staged + ": " + why;
    return TCreated::Failed;
  }
  why = WritePid(fd);
  ::close(fd);
  const bool linked = why.empty() && ::link(staged.c_str(), path.c_str()) == 0;
  const int err = errno;
  ::unlink(staged.c_str());
  if (linked) {
    Held = path;
    Identity = IdentityOf(path);
    return TCreated::Held;
  }
  if (!why.empty()) {
    why = "cannot be locked: " + staged + ": " + why;
    return TCreated::Failed;
  }
  pid_t pid = 0;
  std::string unreadable;
  // Another link of this process holds the port: its lock is its own to
  // remove (the port's own exclusivity refuses this open).
  if (err == EEXIST && OwnerOf(path, pid, unreadable) == TOwner::Live && pid == ::getpid()) return TCreated::Held;
  if (err == EEXIST) {
    // Another program took the port between the look and the lock.
    why = pid > 0 ? "is locked by process " + std::to_string(pid) + " (" + path + ")"
                  : "is locked by another program (" + (unreadable.empty() ? path : unreadable) + ")";
    return TCreated::Failed;
  }
  why = std::strerror(err);
  if (FolderClosed(err)) return TCreated::Closed;
  why = "cannot be locked: " + path + ": " + why;
  return TCreated::Failed;
}

// Only the lock this run wrote is removed: the same file, still holding
// this process's id. One another program put in its place is left.
void TUucpLock::Release() {
  if (Held.empty()) return;
  const int fd = ::open(Held.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  const bool same = fd >= 0 && !Identity.empty() && IdentityOf(Held) == Identity && ReadPid(fd) == ::getpid();
  if (fd >= 0) ::close(fd);
  if (same) ::unlink(Held.c_str());
  Held.clear();
}
