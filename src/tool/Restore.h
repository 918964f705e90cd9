// Mode W: the images written to the device, with its undo read and undo
// pair before the first write, its verify, the checks at its end, and
// what a restore that stopped leaves the device holding.
#pragma once

#include <cstdint>
#include <string>

#include "TransferArea.h"

// The chunk counts of the record that the restore keeps.
struct TRestoreCounts {
  uint32_t Written = 0;        // chunks written, each once
  uint32_t Rewritten = 0;      // chunks written again, as they read back different
  uint32_t Skipped = 0;        // chunks the device already held
  uint32_t UndoConfirmed = 0;  // chunks the undo read confirmed (the pair's, not the restore's)
};

// The NVR, then the FRAM; on a noisy line both then read back and compared
// with the images, a chunk that differs written again.
TTransferOutcome RunRestore(TTransferShared& shared, const TAreas& areas, TRestoreCounts& counts);

// How far a restore got when it stopped: in the NVR, in the FRAM, or in
// the final comparison after both were written.
enum class TRestorePhase { Nvr, Fram, Check };

// For the operator: what the device holds after a restore stopped in
// phase with done bytes of that area written (for a device with framSize
// bytes of FRAM), and what to do about it. nvrImageWritten is false when a
// 64 KiB device's restore left out the NVR image (it knew the device's
// memory, and the FRAM image writes over where the NVR image would go).
std::string RestoreStateText(int32_t framSize, TRestorePhase phase, int32_t done, bool nvrImageWritten = true);
