// The transfer of the NVR and FRAM areas between the device and the two
// image files: a backup (mode R), a restore (mode W) or a comparison
// (mode V), and the images it takes and gives.
#pragma once

#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "ImageFile.h"
#include "Interrupt.h"
#include "Report.h"
#include "Settings.h"
#include "ToolConsole.h"
#include "TransferOutcome.h"

class TRegistrator;

// Modes W and V, before the port is opened: loads both images, each once
// (the FRAM's first 65536 bytes, the NVR's 4096; the rest of a file only
// feeds its hash). True when both were read; says nothing.
bool LoadPairImages(const TRunState& run, TPairImages& images);

// Then, after the digest check (when both were read): an image that could
// not be read, or that is shorter than the smallest area it can fill (the
// NVR's 4096 bytes, the 32 KiB FRAM's 32768), is refused with "Error file
// <F> reading ..." and its reason, the NVR's first; nothing is sent. Only
// whether a FRAM image fills 65536 bytes waits for the size query.
bool PairImagesFit(const TRunState& run, TPairImages& images, const TToolConsole& console);

// Moves both areas over the open link; images are those LoadPairImages
// gave (W and V), or receive what was read (R).
TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop = {});
// The same, leaving what the run's record needs in record.
TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop,
                             TTransferRecord& record);
