// The Linux device tree as the port listing sees it.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "PortList.h"
#include "Regist.h"

namespace {

// A folder that cannot be opened gives an empty list, the same as an empty one. OpenedBy relies on
// that for processes whose fd folder this user may not read.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Follows symbolic links, so that two paths to one device compare equal as text. Empty when the
// path cannot be resolved.
std::string ResolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// A ttyS with a driver; the serial core's "type" 0 means no UART answered.
bool HasUartBehind(const std::string& ttyName) {
  const std::string sys = "/sys/class/tty/" + ttyName;
  struct stat st {};
  if (stat((sys + "/device/driver").c_str(), &st) != 0) return false;
  std::ifstream type(sys + "/type");
  std::string value;
  // A missing or empty type file counts as a UART; just a "0" read from it rules one out.
  return !(type >> value) || value != "0";
}

// access() judges by the real user and group, not the effective ones.
int AccessErrorOf(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno; }

TDeviceOwner OwnerOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  const passwd* user = getpwuid(st.st_uid);
  const group* g = getgrgid(st.st_gid);
  // A user or group without a name is given as its number. The mask drops the file type and keeps
  // the permission bits: 0020660 becomes 0660.
  return {.User = user ? std::string(user->pw_name) : std::to_string(st.st_uid),
          .Group = g ? std::string(g->gr_name) : std::to_string(st.st_gid),
          .Mode = static_cast<unsigned>(st.st_mode & 07777)};
}

std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Keeps std::stol in OpenedBy from throwing on entries of /proc such as "self".
bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The processes that have the device open, as far as this user may look
// into them (another user's descriptors are not listed).
std::vector<long> OpenedBy(const std::string& device) {
  std::vector<long> pids;
  if (device.empty()) return pids;
  for (const std::string& entry : FolderNames("/proc")) {
    if (!IsNumber(entry)) continue;
    const std::string fds = "/proc/" + entry + "/fd";
    for (const std::string& fd : FolderNames(fds)) {
      // A socket's or pipe's link resolves to an empty string, which cannot match, as an empty
      // device was turned away above.
      if (ResolvedPath(fds + "/" + fd) != device) continue;
      pids.push_back(std::stol(entry));
      // One descriptor is enough; going on would list the process once per descriptor.
      break;
    }
  }
  return pids;
}

// The lock file's process (the reason names it), then the others.
std::vector<TPortHolder> HoldersOf(const std::string& portArg, const std::string& openError) {
  std::vector<long> pids;
  std::smatch m;
  // At most nine digits, so the number fits a 32-bit long and stol cannot overflow.
  if (std::regex_search(openError, m, std::regex("locked by process ([0-9]{1,9})"))) pids.push_back(std::stol(m[1]));
  for (const long pid : OpenedBy(ResolvedPath(PosixPortName(portArg)))) {
    // Leaves out this process, and the lock's process when it has the device open too.
    if (pid != static_cast<long>(getpid()) && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
      pids.push_back(pid);
    }
  }
  std::vector<TPortHolder> holders;
  for (const long pid : pids) holders.push_back({.Pid = pid, .Name = ProcessName(pid)});
  return holders;
}

}  // namespace

std::vector<std::string> HeldPortHints(const std::string& portArg, const std::string& openError) {
  return HeldPortAdvice(portArg, openError, HoldersOf(portArg, openError));
}

std::vector<std::string> SerialPortHints(const std::string& portArg) {
  const TDeviceTree tree {.Names = FolderNames,
                          .Resolved = ResolvedPath,
                          .HasUart = HasUartBehind,
                          .AccessError = AccessErrorOf,
                          .Owner = OwnerOf};
  return LinuxPortHints(portArg, tree);
}
