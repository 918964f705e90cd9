// What the regemu program needs from the system it runs on, one file per
// platform (runtime_posix.cpp, runtime_win32.cpp): how it is told to stop,
// how it reads an address, what --print-path prints for a socket, and
// starting itself in the background.
#pragma once

#include <string>

namespace regemu::host {

// Made before the serving thread starts, so that the stop requests (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break, the console closed) reach Wait and
// nothing else. Done says that the memory is saved: a closing console waits
// for it, as the system ends the process once the handler returns.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  void Wait();
  void Done();
};

// Whether text is a dotted-decimal IPv4 address (no octal or hex parts).
bool IsDottedAddress(const std::string& text);

// What --print-path prints for a socket: what memxfr takes on this system.
// scheme is "tcp" or "udp".
std::string SocketPath(const std::string& scheme, const std::string& addr, int port);

// This process's id, as the system's own tools (kill, taskkill) take it.
long ProcessId();

// --detach: starts the program again with the same arguments (--detach left
// out) in the background, sharing this console, and passes on its readiness
// line. The exit status for this process: 0 once the other one serves, else
// its status (or 1) after its messages.
int Detach();

}  // namespace regemu::host
