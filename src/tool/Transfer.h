// The transfer of the NVR and FRAM areas between the device and the two
// image files: a backup (mode R), a restore (mode W) or a comparison
// (mode V), and the images it takes and gives.
#pragma once

#include <cstdint>
#include <string>

#include "ImageFile.h"
#include "Interrupt.h"
#include "CommandLine.h"
#include "Report.h"
#include "Settings.h"
#include "ToolConsole.h"

class TRegistrator;

// How a transfer ended, named for what happened. Each failure has printed
// its own message and reason; the run adds its line (see RunMemxfr).
enum class TTransferOutcome {
  Done,         // both areas moved (and read back alike, with Verify)
  LinkFailed,   // a command failed on the link or the device, or its answer was of no use
  InputImage,   // an image to be written could not be read: nothing was sent
  OutputImage,  // an image read could not be saved; the other area was still moved
  Verify,       // what was read back (or compared, mode V) differs from the image
  WrongModel,   // the FRAM image is the other model's size: refused before the first write
  Spliced,      // after the connection was made again the device answered otherwise than before
  Interrupted,  // the operator asked the run to stop; it said where things stand
};

// The two images of a run: loaded before the port is opened in modes W and
// V (and then only these bytes are checked and sent), read from the device
// in mode R.
struct TPairImages {
  TImage Nvr, Fram;
  std::string NvrUnread, FramUnread;  // why each could not be read; empty: read
};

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
