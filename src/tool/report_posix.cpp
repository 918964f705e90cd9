// The report file on POSIX: O_APPEND puts each write at the file's end as
// one step, so lines of runs in parallel never interleave.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Report.h"

TFileResult AppendReportLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return TFileResult::Failure(std::strerror(errno));
  ssize_t n = 0;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  const bool closed = close(fd) == 0;
  if (n < 0) return TFileResult::Failure(std::strerror(err));
  if (static_cast<std::size_t>(n) != line.size()) {
    return TFileResult::Failure("only " + std::to_string(n) + " of " + std::to_string(line.size()) +
                                " bytes were written");
  }
  if (!closed) return TFileResult::Failure(std::strerror(errno));
  return TFileResult::Success();
}
