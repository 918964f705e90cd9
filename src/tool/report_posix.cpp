// The report file on POSIX: O_APPEND puts each write at the file's end as
// one step, so lines of runs in parallel never interleave. A line is whole
// or absent: a short write (a full disk, a file-size limit) is cut back off.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Report.h"

namespace {

// Writes line at the file's end, or cuts the file back to its size before.
// Runs of this program hold the file's lock meanwhile, so that the size
// cut back to is not another run's line.
TFileResult WriteAtEnd(int fd, const std::string& line) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return TFileResult::Failure(std::strerror(errno));
  const off_t before = st.st_size;
  // One write: what it leaves out the file system did not take (a second
  // write past a file-size limit would end the process).
  ssize_t n = 0;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return TFileResult::Failure(std::strerror(errno));
  const auto done = static_cast<std::size_t>(n);
  if (done == line.size()) return TFileResult::Success();
  if (done == 0) return TFileResult::Failure("the file system took none of the line");
  const std::string written = "only " + std::to_string(done) + " of " + std::to_string(line.size()) +
                              " bytes were written (the file system took no more)";
  if (ftruncate(fd, before) != 0) {
    return TFileResult::Failure(written + ", and cutting them off failed: " + std::strerror(errno) +
                                "; the file ends in a torn line");
  }
  return TFileResult::Failure(written + "; they were cut off again, so the file holds no torn line");
}

}  // namespace

TFileResult AppendReportLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return TFileResult::Failure(std::strerror(errno));
  const TFileResult written = WriteAtEnd(fd, line);
  if (close(fd) != 0 && written.Ok) return TFileResult::Failure(std::strerror(errno));
  return written;
}
