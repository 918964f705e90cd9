// What the operator is told when a port cannot be opened: which serial
// ports this machine has, what a COMn name stands for on Linux, and, for a
// device the user may not open, who owns it and what would give access
// (joining its group only where that group may read and write it); what a
// port name was probably meant to be; and, for a port another program
// holds, who holds it and what to do. All of it goes to standard error,
// after the port's own reason.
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

// A port argument written as something else is probably meant: a network
// address without its scheme (127.0.0.1:4001, [::1]:4001, host:4001), or
// a COM port with a colon or a blank (COM5:, COM 5). The line that says
// what was probably meant, or empty.
std::string PortNameGuess(const std::string& portArg);

// Whether the link's reason for a failed open says that another program
// holds the port (a live lock file, an exclusive open or lock).
bool PortIsHeld(const std::string& openError);

// A process that holds a port: its id and its name ("minicom").
struct TPortHolder {
  long Pid = 0;
  std::string Name;  // empty when it cannot be told
};

// For a port another program holds: who holds it, as far as can be told
// (the lock file's process, the processes that have the device open), and
// what to do. No list of ports: the port is the right one.
std::vector<std::string> HeldPortAdvice(const std::string& portArg, const std::string& openError,
                                        const std::vector<TPortHolder>& holders);

// This system's lines for a held port: the holders found (Linux: the lock
// file's process and, through /proc, those that have the device open;
// Windows cannot tell).
std::vector<std::string> HeldPortHints(const std::string& portArg, const std::string& openError);
