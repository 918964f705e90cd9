// The register's memory map: what follows from the table in DeviceMemory.h.
#include "DeviceMemory.h"

#include <algorithm>

int32_t FramSizeOfInfo(int32_t info) {
  return info < TDeviceMemory::kSmallFramInfo ? TDeviceMemory::kLargeFram : TDeviceMemory::kSmallFram;
}

int32_t OtherModelFram(int32_t framSize) {
  return framSize == TDeviceMemory::kLargeFram ? TDeviceMemory::kSmallFram : TDeviceMemory::kLargeFram;
}

// The NVR's base is 0xF000 (61440), so a size of 65536 gives true and 32768 gives false.
bool NvrWritesReachFram(int32_t framSize) { return framSize > TDeviceMemory::kNvr.Base; }

// Needs offs below areaSize, else the result is zero or negative; a last chunk may be short: 100
// bytes at offs 64 leave 36.
int32_t ChunkSize(int32_t areaSize, int32_t offs) { return std::min(areaSize - offs, TDeviceMemory::kChunk); }

std::size_t ChunkIndex(int32_t offs) { return static_cast<std::size_t>(offs / TDeviceMemory::kChunk); }

// Rounds up so that a partial last chunk counts: 100 bytes give 163 / 64 = 2.
std::size_t ChunkCount(int32_t areaSize) { return ChunkIndex(areaSize + TDeviceMemory::kChunk - 1); }
