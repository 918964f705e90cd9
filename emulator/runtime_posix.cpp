// The regemu program on POSIX systems: stop signals taken by sigwait.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "runtime.h"

namespace regemu::host {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// Blocked in every thread started after this, so that only sigwait sees them.
StopRequests::StopRequests() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopRequests::~StopRequests() = default;

void StopRequests::Wait() {
  const sigset_t set = StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

void StopRequests::Done() {}

bool IsDottedAddress(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// The bare port: scripts and tests put it into tcp://127.0.0.1:PORT themselves.
std::string SocketPath(const std::string&, const std::string&, int port) { return std::to_string(port); }

long ProcessId() { return static_cast<long>(getpid()); }

int Detach() {
  std::cerr << "regemu: --detach is for Windows; a POSIX shell starts regemu in the background with &\n";
  return 2;
}

}  // namespace regemu::host
