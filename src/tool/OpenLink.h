// The one place that hands the settings to the link.
#pragma once

#include <cstdint>
#include <string>

#include "Interrupt.h"
#include "Settings.h"
#include "ToolConsole.h"

class TRegistrator;

// Opens the link on the port argument with the settings in force, as one
// configuration (the port, the password, the time-outs, the reconnection
// budget, the log, and the stop check its reconnections honour), which the
// link keeps so that it can open the port again. The session log's file is
// the settings' LogFile, else the program's path programPath with the
// extension ".log". A session log that gives trouble is reported on the
// console.
bool OpenLink(TRegistrator& link, const std::string& port, int32_t baud, const TSettings& settings,
              const std::string& programPath, const TToolConsole& console, const TStopCheck& stop = {});
