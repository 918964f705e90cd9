/*
 * Settles the platform's port naming at link time by forwarding to WindowsPortName unchanged.
 */
#include "SerialNames.h"

std::string PlatformPortName(const std::string& name) { return WindowsPortName(name); }
