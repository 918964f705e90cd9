// The printed command's shell on POSIX: sh and its kin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ShellWords.h"

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where the shell finds name on PATH (an empty entry is the current
// folder); empty when it does not.
std::string FoundOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  const std::string entries = path;
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    const std::string folder = entries.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string ShellWord(const std::string& text) { return PosixShellWord(text); }

std::string ProgramWord(const std::string& text) { return PosixProgramWord(text); }

std::string ProgramForCommands(const std::string& typed, const std::string& executable) {
  if (!typed.empty() && typed.find('/') == std::string::npos) {
    const std::string found = FoundOnPath(typed);
    if (!found.empty() && SameFile(found, executable)) return typed;
  }
  return executable;
}
