// The tool's console on the process's standard output and error.
#include "ToolConsole.h"

#include <memory>

#include "Console.h"

TToolConsole SystemConsole() {
  // A progress line on a terminal's standard error is open until a text
  // ends it; a line of another kind first ends it.
  const auto open = std::make_shared<bool>(false);
  // Text for standard output that could not be written (its reader gone,
  // a full disk) ends nothing by itself; the run then ends with a failure.
  const auto lost = std::make_shared<bool>(false);
  // Standard output's progress line ("\rWrited ..."), not ended yet, on the
  // terminal standard error shares: a line of standard error starts below it.
  const auto outOpen = std::make_shared<bool>(false);
  const bool oneScreen = IsConsole(stdout) && IsConsole(stderr);
  const auto err = [open, outOpen](std::string_view text) {
    if (*open || *outOpen) ConsoleWrite(TConsoleStream::Err, "\n");
    *open = *outOpen = false;
    ConsoleWrite(TConsoleStream::Err, text);
  };
  TToolConsole console {
      .Out = [lost, outOpen, oneScreen](std::string_view text) {
        if (!ConsoleWrite(TConsoleStream::Out, text)) *lost = true;
        if (oneScreen && !text.empty()) *outOpen = text.back() != '\n';
      },
      .Reason = [err](std::string_view line) { err(std::string(line) + "\n"); },
      .ErrOut = err,
      .OutputLost = [lost] { return *lost; },
  };
  if (IsConsole(stderr)) {
    console.ErrProgress = [open](std::string_view text) {
      ConsoleWrite(TConsoleStream::Err, text);
      *open = text.empty() || text.back() != '\n';
    };
  }
  return console;
}
