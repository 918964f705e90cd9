// Process-wide state and frame text shared by the tool and the device link:
// process-wide settings, the frame check characters
// and the conversion of a command parameter into frame bytes. It includes
// the text parsing (TextParse.h) and platform helpers (Platform.h) too, so
// that its users need one header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "Settings.h"
#include "TextParse.h"

// Process-wide state, created by MiscellStartup and freed by MiscellShutdown.
extern std::unique_ptr<TSettingsFile> SettingsFile;
extern std::string SettingsFileName;
extern uint8_t Exit_Code;
// The running program's path; the log and settings files sit beside it.
extern std::string ExecutablePath;

// Check characters of a frame: XOR of all bytes as two upper-case hex digits.
std::string CalcBCC(std::string_view s);

// The bytes that stand for one command parameter inside a request frame:
// Cyrillic in CP866 when cp866 (what the register reads), else in
// Windows-1251.
std::string ASCIIToCommand(std::string_view comm, bool cp866);

// Every "ЭКЛЗ" in s replaced by name.
std::string EKLZNameReplace(std::string_view s, const std::string& name);

// The settings file and who named it, first match wins: the first argument
// beginning with "-f" (all of the rest is the name, a relative one taken
// from the current folder; a blank rest names nothing), then the
// environment variable MEMXFR_SETTINGS when not empty (given here as
// `environment`, taken the same way), then the executable's path with the
// extension ".ini".
struct TSettingsChoice {
  std::string Name;
  TSettingsSource Source = TSettingsSource::Default;
};
TSettingsChoice ResolveSettingsFileName(const std::vector<std::string>& args, const std::string& environment,
                                        const std::string& exePath);

// Module start-up and shut-down, in the order the program relies on.
// args are the command-line arguments without the program name.
void MiscellStartup(const std::vector<std::string>& args, const std::string& exePath);
void MiscellShutdown();
