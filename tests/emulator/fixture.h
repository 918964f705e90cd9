#pragma once

#include <gtest/gtest.h>

#include <memory>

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

inline std::string HexOf(const std::vector<uint8_t>& v, size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < from + n; ++i) s += host::Hex(v[i]);
  return s;
}
