// Start-up shared by the fuzz targets: the shared module is started once
// per process, as the program does, so that its settings are in a sane
// state. Each target owns its link objects.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "Miscell.h"
#include "LinkTesting.h"

inline void StartModulesOnce() {
  static const bool started = [] {
    MiscellStartup({}, "fuzz");
    return true;
  }();
  (void)started;
}

// A property of the code under test did not hold: report and stop, so the
// fuzzer records the input.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
