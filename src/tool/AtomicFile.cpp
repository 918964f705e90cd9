// Image files are replaced whole or not at all, so that a failed or
// interrupted run never leaves a truncated image or spoils an old backup.
#include <cstdio>
#include <string>

#include "Memxfr.h"
#include "Miscell.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

bool WriteFileAtomically(const std::string& path, const uint8_t* data, std::size_t size) {
  const std::string temp = path + ".tmp~" + std::to_string(GetCurrentProcessId());
  std::FILE* f = OpenFileUtf8(temp, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && MoveFileExW(Utf8ToWide(temp).c_str(), Utf8ToWide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(Utf8ToWide(temp).c_str());
  return ok;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// The mode a newly created file would get, or the target's own when it exists.
mode_t TargetMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool WriteFileAtomically(const std::string& path, const uint8_t* data, std::size_t size) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) && fchmod(fd, TargetMode(path)) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}
#endif
