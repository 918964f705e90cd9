// Runs a program with arguments and environment, collects its standard
// output and error, and kills it if it outlives a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "TempDir.h"

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  bool timedOut = false;
  std::string out, err;
  double seconds = 0;
};

// A signal the runner sends the program once its standard output (or
// error) holds the given text, as an operator pressing Ctrl-C at that point would.
struct SignalWhen {
  std::string output;
  int signal;
  bool onError = false;  // the text is looked for on standard error instead
};

// folder: where the program starts (the runner's own folder when empty).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60),
                         const std::vector<SignalWhen>& signals = {}, const std::string& folder = {});

// True when this machine has an IPv6 loopback to bind to: tests over [::1]
// skip without one.
bool HaveIPv6Loopback();
