// Serial port names: the rule each platform has for turning a port
// argument into the name it opens.
#pragma once

#include <string>

// The serial port names of each platform. Both rules are pure, so every
// host can test both.
// Windows names ports longer than four characters (COM10 and up) in the
// device namespace: "\\.\" + name.
std::string WindowsPortName(const std::string& name);
// POSIX: "COMn" (any case, optionally "\\.\"-prefixed) stands for
// /dev/ttyS(n-1), and any other name is a device path used as given.
std::string PosixPortName(const std::string& name);

// The name the platform opens for a serial port argument: the rule above
// for this platform (serialnames_posix.cpp, serialnames_win32.cpp).
std::string PlatformPortName(const std::string& name);
