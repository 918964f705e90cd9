// The register's memory as the tool knows it: its two areas, the
// selectors and device addresses that reach them, their sizes on the two
// models, the chunk a memory command moves, and which model an
// information number means. The one table the transfer, the commands and
// the undo read take these from.
#pragma once

#include <cstddef>
#include <cstdint>

// One area as the device's memory commands reach it.
struct TAreaMap {
  const char* Name;     // "NVR" or "FRAM", as messages name it
  int32_t Base;         // the device address of the area's offset 0
  const char* ReadSel;  // the selector a read of the area takes
};

struct TDeviceMemory {
  // The bytes one memory command moves at most.
  static constexpr int32_t kChunk = 64;
  // The selector every write takes, whichever area it is meant for.
  static constexpr const char* kWriteSel = "2";
  static constexpr TAreaMap kNvr {"NVR", 0xF000, "3"};
  static constexpr TAreaMap kFram {"FRAM", 0, "2"};
  static constexpr int32_t kNvrSize = 4096;
  // The FRAM of the two models: 32 KiB, and 64 KiB, whose top 4 KiB are at
  // the NVR's addresses (where a write then lands in the FRAM).
  static constexpr int32_t kSmallFram = 32768;
  static constexpr int32_t kLargeFram = 65536;
  // An information number below this means the 64 KiB model.
  static constexpr int32_t kSmallFramInfo = 600;
};

// The FRAM size of the model whose information number is info.
int32_t FramSizeOfInfo(int32_t info);

// The FRAM size of the other model than the one with framSize bytes.
int32_t OtherModelFram(int32_t framSize);

// Whether the NVR's write addresses are FRAM addresses: on the model whose
// FRAM reaches them (64 KiB).
bool NvrWritesReachFram(int32_t framSize);

// The bytes of the chunk at offs of an area of areaSize bytes.
int32_t ChunkSize(int32_t areaSize, int32_t offs);

// The number of the chunk at offs, and the chunks of an area of areaSize.
std::size_t ChunkIndex(int32_t offs);
std::size_t ChunkCount(int32_t areaSize);
