#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "DeviceMemory.h"
#include "host.h"
#include "regemu.h"

// A device served on a pty, with the host end opened like a serial port.
struct PtyDevice {
  explicit PtyDevice(regemu::Options o = {}, const std::vector<regemu::Fault>& faults = {})
      : dev(std::move(o)), server(regemu::Server::StartPty(With(dev, faults))),
        line(host::Channel::Pty(server->SlavePath())) {}
  static regemu::Device& With(regemu::Device& d, const std::vector<regemu::Fault>& faults) {
    for (const auto& f : faults) d.AddFault(f);
    return d;
  }
  regemu::Device dev;
  std::unique_ptr<regemu::Server> server;
  host::Channel line;
};

// The device's memory map as the tool knows it (DeviceMemory.h): the
// emulator keeps its own, and these tests hold it to the tool's.
constexpr int kNvrBase = TDeviceMemory::kNvr.Base;
constexpr int kNvrSize = TDeviceMemory::kNvrSize;
constexpr int kSmallFram = TDeviceMemory::kSmallFram, kLargeFram = TDeviceMemory::kLargeFram;
constexpr int kSmallFramInfo = TDeviceMemory::kSmallFramInfo;  // this and up: the 32 KiB model
inline const std::string kNvrSel = TDeviceMemory::kNvr.ReadSel, kFramSel = TDeviceMemory::kFram.ReadSel,
                         kWriteSel = TDeviceMemory::kWriteSel;

// The device address of the NVR's byte at offs, as a request gives it.
inline std::string NvrAddress(int offs = 0) { return std::to_string(kNvrBase + offs); }

inline std::string HexOf(const std::vector<uint8_t>& v, size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += host::Hex(v[i]);
  return s;
}
