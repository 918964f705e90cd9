// The temporary-file list's platform calls on POSIX: unlink and write are
// async-signal-safe; holding interruptions blocks the signals that ask for
// them.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "SuddenRecord.h"
#include "TempFiles.h"

namespace {

sigset_t Interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void RemoveFileNow(const char* path) { unlink(path); }

void WriteErrorNow(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void HoldInterruptions() {
  const sigset_t set = Interruptions();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseInterruptions() {
  const sigset_t set = Interruptions();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int64_t UtcMsNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One write on a file opened for appending, as the run's own record is
// written (report_posix.cpp), without its lock: a handler must not wait.
void AppendToFileNow(const char* path, const char* text, std::size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const ssize_t written = write(fd, text, size);
  (void)written;
  close(fd);
}
