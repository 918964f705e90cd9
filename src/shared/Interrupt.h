// Interruptions asked for by the operator or the system: POSIX SIGINT,
// SIGTERM and SIGHUP; Windows Ctrl-C, Ctrl-Break and closing the console.
// The first one is only noted, so that the run can finish the exchange in
// flight, keep its files whole and say where things stand; a second one
// ends the process at once with status 128 + its number.
// The platform code lives in interrupt_posix.cpp / interrupt_win32.cpp.
#pragma once

#include <functional>
#include <string>

// 0 while the run may go on, else the interruption the operator asked for
// (its number, as InterruptSignal gives it). The tool polls it between
// exchanges, and the link in its reconnection waits.
using TStopCheck = std::function<int()>;

// The check is there and says stop: the one test every wait makes.
inline bool StopAsked(const TStopCheck& stop) { return stop && stop() != 0; }

// Installs the handlers; called once, before the port is opened.
void InstallInterruptHandlers();

// 0 while no interruption was asked for, else its number: SIGINT 2,
// SIGTERM 15, SIGHUP 1; on Windows Ctrl-C 2, Ctrl-Break 21, the console
// closed 1.
int InterruptSignal();

// The operator's name of an interruption number on this platform: "SIGINT",
// "SIGTERM", "SIGHUP"; "Ctrl-C", "Ctrl-Break", "the console was closed".
std::string InterruptName(int number);

// Called once the run has said all it had to say after an interruption.
// On Windows, closing the console ends the process as soon as its handler
// returns; the handler waits for this call (4.5 s at most) and then ends the
// process with status 129. Elsewhere it does nothing.
void InterruptHandled();

// For tests: an interruption delivered as the system would deliver it,
// through the same handler body (a second one ends the process), and the
// state of a process that was never interrupted.
void DeliverInterruptForTest(int number);
void ResetInterruptForTest();
