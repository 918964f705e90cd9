// Platform helpers on POSIX: file names are bytes, UTF-8 passes as it is.
#include "Platform.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string ExecutablePathOf(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "memxfr");
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

TFileKind FileKindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? TFileKind::Absent : TFileKind::Unreachable;
  return S_ISREG(st.st_mode) ? TFileKind::Regular : TFileKind::Other;
}

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::tm LocalTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  localtime_r(&t, &tm);
  return tm;
}
