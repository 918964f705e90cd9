// The sudden record's platform calls on POSIX: the clock and one append,
// both async-signal-safe, for a signal handler that must not wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "SuddenRecord.h"

int64_t UtcMsNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One write on a file opened for appending, as the run's own record is
// written (report_posix.cpp), without its lock: a handler must not wait,
// so a FIFO put under the report's name meanwhile is not opened for good,
// and only a plain file is written.
void AppendToFileNow(const char* path, const char* text, std::size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ssize_t written = write(fd, text, size);
    (void)written;
  }
  close(fd);
}
