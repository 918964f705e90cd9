// Start-up shared by the fuzz targets: the link and shared modules are
// started once per process, as the program does, so that their globals
// (parameter lists, error table, password) are in a sane state.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "Miscell.h"
#include "Regist.h"

inline void StartModulesOnce() {
  static const bool started = [] {
    RegistStartup();
    MiscellStartup();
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
