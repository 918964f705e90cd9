// Port names: the one place where an argument such as "COM3",
// "/dev/ttyUSB0" or "tcp://192.168.0.5:5000" becomes a port to open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LinkConfig.h"
#include "Transport.h"

// One kind of port: how its argument starts, the line that serves it, and
// what opening it involves. Adding a transport is a file with its line and
// a row of the table (PortName.cpp).
struct TScheme {
  const char* Prefix;  // "tcp://"; "" for the serial port, which takes every other argument
  TLineKind Kind;
  std::unique_ptr<TTransport> (*Make)();  // the line, unopened
  bool Network;        // a host and a port rather than a device
  bool Stream;         // a connection, after which the device is given a moment
};
// The row of a kind.
const TScheme& SchemeOf(TLineKind kind);

// Grammar: "tcp://H:P", "udp://H:P" and "rfc2217://H:P" are network ports, H a host name
// (looked up when the port opens), a dotted IPv4 address or an IPv6
// address in brackets ("[::1]"), P a port of 1..65535; any other argument
// is a serial port, its name turned into the platform's form by
// PlatformPortName.
TPortSpec ParsePort(const std::string& arg);

// Why a network port argument names no port.
inline constexpr const char* kNetworkPortFormat =
    "expected tcp://HOST:PORT, udp://HOST:PORT or rfc2217://HOST:PORT, HOST a name, a dotted IPv4 address or an IPv6 address in "
    "brackets, PORT 1 to 65535";

// The serial port names of each platform. Both rules are pure, so every
// host can test both.
// Windows names ports longer than four characters (COM10 and up) in the
// device namespace: "\\.\" + name.
std::string WindowsPortName(const std::string& name);
// POSIX: "COMn" (any case, optionally "\\.\"-prefixed) stands for
// /dev/ttyS(n-1), and any other name is a device path used as given.
std::string PosixPortName(const std::string& name);

// The name the platform opens for a serial port argument: the rule above
// for this platform (in serial_posix.cpp and serial_win32.cpp).
std::string PlatformPortName(const std::string& name);
