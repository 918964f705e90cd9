// The help below the usage text: how this platform names ports, the network
// ports, the modes, where the settings come from, and where to read more.
// Asked for with --help, it follows the usage text on standard output; after
// a wrong command line it goes to standard error, so that standard output
// keeps the usage text exactly as scripts know it.
#pragma once

#include <string>
#include <vector>

// Both platforms' lines are pure, so every host can test both.
// settingsFile: the settings file this run would read; manual: the command
// that opens the manual page ("man memxfr", or "man -l PAGE" for a build
// that is not installed).
std::vector<std::string> LinuxHelpLines(const std::string& settingsFile, const std::string& manual);
std::vector<std::string> WindowsHelpLines(const std::string& settingsFile);

// The command that opens this program's manual page: "man -l PAGE" for a
// program run from the build folder that configured PAGE (an installed one
// has it where man finds it), else "man memxfr". executable: the running
// program's path. POSIX only (help_posix.cpp): Windows names README.txt.
std::string ManualCommand(const std::string& executable);

// This platform's lines (help_posix.cpp, help_win32.cpp); executable is
// the running program's path.
std::vector<std::string> PlatformHelpLines(const std::string& settingsFile, const std::string& executable);
