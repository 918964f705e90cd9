#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "Help.h"
#include "ShellWords.h"

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ManualCommand(const std::string& executable) {
  // A program run from its build folder: the page configured there has the
  // version filled in, as an installed one has.
  const std::string build = RealPath(MEMXFR_BUILD_DIR);
  const std::string page = build + "/package/memxfr.1";
  const std::string program = RealPath(executable);
  if (!build.empty() && program.rfind(build + "/", 0) == 0 && IsFile(page)) return "man -l " + PosixShellWord(page);
  return "man memxfr";
}

std::vector<std::string> PlatformHelpLines(const std::string& settingsFile, const std::string& executable) {
  return LinuxHelpLines(settingsFile, ManualCommand(executable));
}
