// Interruptions on POSIX: SIGINT, SIGTERM and SIGHUP through sigaction.
#include <signal.h>
#include <unistd.h>

#include "Interrupt.h"
#include "TempFiles.h"

namespace {

// The interruption asked for: the handler's one way to tell the run, and
// so process-wide (with the temporary files' list, TempFiles.cpp).
volatile sig_atomic_t Asked = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: a flag, or for the second one the temporary files
// removed, the last words written and _exit.
void OnSignal(int number) {
  if (Asked != 0) {
    CleanUpForSuddenExit(128 + number);
    _exit(128 + number);
  }
  Asked = number;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // The three block one another, so that two arriving together cannot both
  // find the flag clear. Restarted calls keep plain file and console writes
  // whole; waits that a signal still cuts short (poll, socket time-outs)
  // go on waiting in the link.
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (const int s : kSignals) sigaction(s, &action, nullptr);
  // Not requests to stop: a reader of standard output that went away
  // (EPIPE) and a file-size limit (EFBIG) become failed writes, which the
  // run reports and survives, finishing its commit or its statement.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int InterruptSignal() { return Asked; }

std::string InterruptName(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(number);
  }
}

void InterruptHandled() {}

void DeliverInterruptForTest(int number) { OnSignal(number); }

void ResetInterruptForTest() { Asked = 0; }
