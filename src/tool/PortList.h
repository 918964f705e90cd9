// What the operator is told when a serial port cannot be opened: which
// serial ports this machine has, what a COMn name stands for on Linux, and,
// for a device the user may not open, who owns it and what would give
// access (joining its group only where that group may read and write it). All of it goes to standard error, after the port's own reason.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Who owns a device and what its permission bits allow.
struct TDeviceOwner {
  std::string User;   // the owner's name (or number); empty when unknown
  std::string Group;  // the group's name (or number); empty when unknown
  unsigned Mode = 0;  // the permission bits (0620 for rw--w----)
};

// What the Linux listing looks at, as calls, so that a test can hand it a
// fake device tree. Paths are absolute (/dev/..., /sys/...).
struct TDeviceTree {
  // The entries of a folder, in any order; none when it is absent.
  std::function<std::vector<std::string>(const std::string& folder)> Names;
  // The path a link finally leads to, or empty when it leads nowhere.
  std::function<std::string(const std::string& path)> Resolved;
  // Whether a ttyS device (by name, "ttyS0") has a driver and a UART
  // behind it; every PC kernel makes ttyS0..ttyS3 whether or not.
  std::function<bool(const std::string& ttyName)> HasUart;
  // 0 when the device may be opened for reading and writing, else errno.
  std::function<int(const std::string& path)> AccessError;
  // Who owns the device; all empty when it cannot be told.
  std::function<TDeviceOwner(const std::string& path)> Owner;
};

// Lines for a serial port argument that failed to open, on Linux.
std::vector<std::string> LinuxPortHints(const std::string& portArg, const TDeviceTree& tree);

// One row of Windows' map of COM ports: "COM3" and the device behind it
// ("\Device\Serial2", "\Device\VCP0" for many USB adapters).
struct TComPort {
  std::string Name;
  std::string Device;
};

// Lines for a serial port argument that failed to open, on Windows.
std::vector<std::string> WindowsPortHints(const std::string& portArg, std::vector<TComPort> ports);

// This system's lines (portlist_posix.cpp, portlist_win32.cpp).
std::vector<std::string> SerialPortHints(const std::string& portArg);
