// A restore run again after one that did not finish: the register then
// holds, chunk by chunk, either the images or what it held before the
// first run, which that run kept as its undo pair. That pair, not a new one
// of the mix, is the way back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Undo.h"

// An undo pair found on disk whose images are those its digest names.
struct TKeptPair {
  TUndoNames Names;
  std::vector<uint8_t> Nvr, Fram;
};

// The register's memory, the images a restore writes, each as an area's
// bytes (the NVR's 4096, the FRAM's size).
struct TAreaBytes {
  const uint8_t* Nvr;
  const uint8_t* Fram;
};

// The undo pairs in folder (empty: the current one) whose restore of these
// images is recorded as not finished (RecordedUnfinished), and that hold,
// with the register's memory of framSize bytes of FRAM, the bytes held: every 64-byte
// chunk of held is the image's or the pair's, and some chunk is the pair's
// and not the image's. Of several, the one with the most such chunks (the
// least of the images), the latest by name on a tie.
std::optional<TKeptPair> EarlierUndoPair(const std::string& folder, int32_t framSize, const TAreaBytes& held,
                                         const TAreaBytes& images);
