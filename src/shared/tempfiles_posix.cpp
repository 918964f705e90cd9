// The temporary-file list's platform calls on POSIX: unlink and write are
// async-signal-safe; holding interruptions blocks the signals that ask for
// them.
#include <signal.h>
#include <unistd.h>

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

