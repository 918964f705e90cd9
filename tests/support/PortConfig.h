// What a test opens a link with: a port argument as the tool takes it.
#pragma once

#include <cstdint>
#include <string>

#include "LinkConfig.h"
#include "PortName.h"

// The port argument parsed as the tool parses it (see ParsePort), at baud,
// and every other setting as built in.
inline TLinkConfig ConfigFor(const std::string& port, int32_t baud = 9600) {
  TLinkConfig config;
  config.Port = ParsePort(port);
  config.Baud = baud;
  return config;
}
