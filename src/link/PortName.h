// Port names: the one place where an argument such as "COM3",
// "/dev/ttyUSB0" or "tcp://192.168.0.5:5000" becomes a port to open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LinkConfig.h"
#include "SerialNames.h"

class TTransport;

// One kind of port: its name, the line that serves it, what opening it
// involves, and what the help says of it. A network transport is a file
// with its line, a row of the table (PortName.cpp) and a line in
// src/link/CMakeLists.txt: the grammar, the link's open, the help and the
// message for a malformed argument all read the table.
struct TScheme {
  // "tcp": its arguments read "tcp://HOST:PORT". The serial port's row
  // (kSerialScheme) has no prefix and takes every other argument.
  const char* Name;
  std::unique_ptr<TTransport> (*Make)();  // the line, unopened
  bool Network;        // a host and a port rather than a device
  bool Stream;         // a connection, after which the device is given a moment
  // Network: what such a port reaches, as the help says it. Rows that
  // reach the same share one help line.
  const char* Help;
};
// The row of a scheme's name; the serial port's for a name of no row.
const TScheme& SchemeOf(const std::string& name);

// Grammar: "tcp://H:P", "udp://H:P", "rfc2217://H:P" (a network row's
// name and "://") are network ports, H a host name (looked up when the
// port opens), a dotted IPv4 address or an IPv6 address in brackets
// ("[::1]"), P a port of 1..65535; any other argument is a serial port, its
// name turned into the platform's form by PlatformPortName.
TPortSpec ParsePort(const std::string& arg);

// Why a network port argument names no port: "expected tcp://HOST:PORT,
// ... or rfc2217://HOST:PORT, HOST ..., PORT 1 to 65535", from the table.
std::string NetworkPortFormat();

// The help's lines on network ports, from the table, without the help's
// indentation: the forms of the rows that share a help line, then that
// line; after the first, what HOST may be.
std::vector<std::string> NetworkPortHelp();
