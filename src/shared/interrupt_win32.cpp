// Interruptions on Windows: console control events. The handler runs on a
// thread of its own that the system starts for each event.
#include <windows.h>

#include <atomic>

#include "Interrupt.h"
#include "TempFiles.h"

namespace {

constexpr int kCtrlC = 2;
constexpr int kCtrlBreak = 21;
constexpr int kConsoleClosed = 1;

// The longest a close event's handler waits for the run: the system ends
// the process about 5 s after the event whatever the handler does.
constexpr DWORD kCloseWaitMs = 4500;

// The interruption asked for: the handler's one way to tell the run, and
// so process-wide (with the temporary files' list, TempFiles.cpp).
std::atomic<int> Asked {0};

// Set by InterruptHandled; manual reset, so that a wait after the call
// returns at once.
HANDLE HandledEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

int NumberOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return kCtrlC;
    case CTRL_BREAK_EVENT: return kCtrlBreak;
    case CTRL_CLOSE_EVENT: return kConsoleClosed;
    default: return 0;  // log-off and shut-down: the system's default
  }
}

DWORD EventOf(int number) {
  switch (number) {
    case kCtrlBreak: return CTRL_BREAK_EVENT;
    case kConsoleClosed: return CTRL_CLOSE_EVENT;
    default: return CTRL_C_EVENT;
  }
}

// The body every event goes through: false for an event left to the system.
// A second interruption ends the process here.
bool TakeConsoleEvent(DWORD type) {
  const int number = NumberOf(type);
  if (number == 0) return false;
  int none = 0;
  if (!Asked.compare_exchange_strong(none, number)) {
    CleanUpForSuddenExit(128 + number);
    ExitProcess(128 + number);
  }
  if (type == CTRL_CLOSE_EVENT) WaitForSingleObject(HandledEvent(), kCloseWaitMs);
  return true;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (!TakeConsoleEvent(type)) return FALSE;
  // Returning from a close event lets the system end the process with a
  // status of its own; this one says why.
  if (type == CTRL_CLOSE_EVENT) ExitProcess(128 + kConsoleClosed);
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() {
  HandledEvent();
  // A program started in a new process group has Ctrl-C ignored: take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int InterruptSignal() { return Asked.load(); }

std::string InterruptName(int number) {
  switch (number) {
    case kCtrlC: return "Ctrl-C";
    case kCtrlBreak: return "Ctrl-Break";
    case kConsoleClosed: return "the console was closed";
    default: return "console event " + std::to_string(number);
  }
}

void InterruptHandled() { SetEvent(HandledEvent()); }

void DeliverInterruptForTest(int number) { TakeConsoleEvent(EventOf(number)); }

void ResetInterruptForTest() {
  Asked.store(0);
  ResetEvent(HandledEvent());
}
