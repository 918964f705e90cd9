// The whole run: the command line, the settings, the checks before the
// device is asked anything, the link, the transfer, the outcome and the
// run's record.
#pragma once

#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "Interrupt.h"
#include "ToolConsole.h"

class TRegistrator;

// The running program, as the run names it.
struct TProgram {
  std::string Path;             // its path: the help's manual page and the session log beside it
  std::string Name = "memxfr";  // as the commands a run suggests name it (ProgramForCommands, ShellWords.h)
};

// The whole program after start-up, on the link object the caller owns for
// the run: returns the exit code. line is the
// command line as ParseCommandLine read it; stop tells when the operator
// asked the run to stop (see TStopCheck).
uint8_t RunMemxfr(TRegistrator& link, const TCommandLine& line, const TToolConsole& console,
                  const TStopCheck& stop = {}, const TProgram& program = {});
