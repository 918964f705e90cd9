// The help below the usage text: how this platform names ports, the network
// ports, the modes, where the settings come from, and where to read more.
// It goes to standard error, so that standard output keeps the usage text
// exactly as scripts know it.
#pragma once

#include <string>
#include <vector>

// Both platforms' lines are pure, so every host can test both.
// settingsFile: the settings file this run would read.
std::vector<std::string> LinuxHelpLines(const std::string& settingsFile);
std::vector<std::string> WindowsHelpLines(const std::string& settingsFile);

// This platform's lines (help_posix.cpp, help_win32.cpp).
std::vector<std::string> PlatformHelpLines(const std::string& settingsFile);
