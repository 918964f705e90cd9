// What the fuzz targets share: the check that stops on a property that did
// not hold. Each target owns its link objects; nothing is process-wide.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "Miscell.h"
#include "LinkTesting.h"

// A property of the code under test did not hold: report and stop, so the
// fuzzer records the input.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
