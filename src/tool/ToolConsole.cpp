// The tool's console on the process's standard output and error.
#include "Console.h"
#include "Memxfr.h"

TToolConsole SystemConsole() {
  return {
      .Out = [](std::string_view text) { ConsoleWrite(TConsoleStream::Out, text); },
      .Reason = [](std::string_view line) { ConsoleWriteLine(TConsoleStream::Err, line); },
      .ErrOut = [](std::string_view text) { ConsoleWrite(TConsoleStream::Err, text); },
      .OutputLost = [] { return ConsoleOutputLost(); },
  };
}
