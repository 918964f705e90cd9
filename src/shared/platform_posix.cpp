// Platform helpers on POSIX: file names are bytes, UTF-8 passes as it is.
#include "Platform.h"

#include <climits>
#include <unistd.h>

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string ExecutablePathOf(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "memxfr");
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
