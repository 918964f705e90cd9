// The command line: read once into the five arguments, the settings
// argument and the settings file it chooses; then the five checked into the
// run's state; and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Settings.h"

struct TToolConsole;

// The command line as given, read once; everything else reads this.
struct TCommandLine {
  std::vector<std::string> Positional;  // every argument but the settings argument, in order
  std::string SettingsArgument;         // "-fFILE" as given, for the commands a run suggests; empty: none
  // The settings argument has nothing but blanks after "-f": it names no
  // file ("-f my.ini" made the name an argument of its own).
  bool SettingsNameMissing = false;
  TSettingsChoice Settings;  // the settings file this run reads, and who named it
};

// The settings argument is the first argument that begins with "-f"; all
// of the rest is the file's name, a relative one taken from the current
// folder. The settings file, first match wins: that name (a blank rest
// names nothing), then the environment variable MEMXFR_SETTINGS when not
// empty (given here as `environment`, taken the same way), then the
// executable's path exePath with the extension ".ini".
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& environment,
                              const std::string& exePath);

// Run state of the tool, filled by the command line.
struct TRunState {
  std::string Port;   // first argument, unchanged
  int32_t BRate = 0;  // second argument
  std::string S;      // the mode argument, upper-cased, as bytes
  bool IsWrite = false;
  bool IsCompare = false;  // mode V: compare the device with the images, write nothing
  std::string NFName;  // NVR image file, trimmed
  std::string FFName;  // FRAM image file, trimmed
  std::string SettingsArgument;  // "-fFILE" as given, for the commands a run suggests
  std::string Program = "memxfr";  // the program as the commands a run suggests name it
  std::string Label;  // MEMXFR_LABEL: the caller's name for the register; empty when none
};

enum class TArgCheck { Ok, Usage, Silent };

// Checks the five arguments in order; Usage means the usage text is due,
// Silent a failure without any output on standard output (an unsupported
// baud rate). problem says what was wrong, for standard error.
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run, std::string& problem);
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run);

void PrintUsage(const TToolConsole& console);
