// Mode W: the images written to the device, with its undo read and undo
// pair before the first write, its verify, and the checks at its end.
#pragma once

#include <cstdint>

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
