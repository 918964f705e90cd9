// The Linux device tree as the port listing sees it.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "PortList.h"

namespace {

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
  return !(type >> value) || value != "0";
}

int AccessErrorOf(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno; }

TDeviceOwner OwnerOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  const passwd* user = getpwuid(st.st_uid);
  const group* g = getgrgid(st.st_gid);
  return {.User = user ? std::string(user->pw_name) : std::to_string(st.st_uid),
          .Group = g ? std::string(g->gr_name) : std::to_string(st.st_gid),
          .Mode = static_cast<unsigned>(st.st_mode & 07777)};
}

}  // namespace

std::vector<std::string> SerialPortHints(const std::string& portArg) {
  const TDeviceTree tree {.Names = FolderNames,
                          .Resolved = ResolvedPath,
                          .HasUart = HasUartBehind,
                          .AccessError = AccessErrorOf,
                          .Owner = OwnerOf};
  return LinuxPortHints(portArg, tree);
}
