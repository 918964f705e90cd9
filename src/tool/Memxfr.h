// The memory-transfer tool: command line, run control and the transfer of
// the NVR and FRAM areas between the device and two image files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Settings.h"

class TParamList;

// Run state of the tool, filled by the command line.
struct TRunState {
  std::string Port;   // first argument, unchanged
  int32_t BRate = 0;  // second argument
  std::string S;      // the mode argument, upper-cased, as bytes
  bool IsWrite = false;
  std::string NFName;  // NVR image file, trimmed
  std::string FFName;  // FRAM image file, trimmed
};

enum class TArgCheck { Ok, Usage, Silent };

// Checks the five arguments in order; Usage means the usage text is due,
// Silent a failure without any output (an unsupported baud rate).
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run);

void PrintUsage();

// ExchangeFailed ends with "Error data exchange"; the others have printed
// their own message.
enum class TTransferResult { Ok, ExchangeFailed, FileFailed, VerifyFailed };

// Moves both areas over the open link.
TTransferResult RunTransfer(const TRunState& run, const TSettings& settings);

// The chunk's bytes from the first reply field of a read: it must hold two
// hex digits (either case) for every byte asked for, or it is no chunk at
// all and dest is left alone.
bool DecodeChunk(const TParamList& fields, int32_t count, uint8_t* dest);

// The whole program after module start-up: returns the result code.
// args are the command-line arguments without the program name.
uint8_t RunMemxfr(const std::vector<std::string>& args);
