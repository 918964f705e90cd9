// Platform helpers on POSIX: file names are bytes, UTF-8 passes as it is.
#include "Platform.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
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

namespace {

// What an opened file is, when it is not a plain one.
std::string NotPlainText(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a plain file";
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a plain file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a plain file";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  return {};
}

}  // namespace

std::FILE* OpenPlainFile(const std::string& path, const char* mode, std::string& whyNot) {
  const bool append = mode[0] == 'a';
  // Non-blocking: opening a FIFO for writing without a reader fails at
  // once, and for reading returns at once; a device is not waited on.
  const int flags = append ? O_WRONLY | O_CREAT | O_APPEND : O_RDONLY;
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    whyNot = errno == ENXIO ? "it is a FIFO or a device, not a plain file" : std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  whyNot = fstat(fd, &st) != 0 ? std::strerror(errno) : NotPlainText(st);
  const int blocking = fcntl(fd, F_GETFL);
  if (whyNot.empty() && (blocking < 0 || fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) != 0)) whyNot = std::strerror(errno);
  std::FILE* f = whyNot.empty() ? fdopen(fd, mode) : nullptr;
  if (!f && whyNot.empty()) whyNot = std::strerror(errno);
  if (!f) close(fd);
  return f;
}

std::string NotPlainFileReason(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return NotPlainText(st);
}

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
