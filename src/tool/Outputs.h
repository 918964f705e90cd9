// The run's claim on its image files, before anything reads or writes
// them: the locks, then what killed runs left finished, undone or removed.
#pragma once

#include "CommandLine.h"
#include "OutputLock.h"
#include "ToolConsole.h"

// The run's hold on its image files for its whole length (OutputLock.h).
struct TOutputClaim {
  TFileLock Locks[2];
};

// Before anything reads or writes the images: locks them (exclusive for a
// read, shared for a restore or comparison), refusing at once when another
// run holds them; then finishes or undoes a commit that a killed run left,
// and removes what killed runs left beside them, saying so on standard
// error. False: refused, and said why.
bool ClaimOutputs(const TRunState& run, const TToolConsole& console, TOutputClaim& claim);
