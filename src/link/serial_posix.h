// POSIX-only parts of the serial port, open to the POSIX tests: the step
// that sets the modem lines after opening, and a port whose modem-line call
// can be replaced by a recorder (a pseudo-terminal has no modem lines).
#pragma once

#include <memory>
#include <string>

#include "Transport.h"

// ioctl(fd, request, bits) as the modem-line step sees it: 0 on success,
// otherwise the error number.
using TModemLinesCall = int (*)(int fd, unsigned long request, int* bits);

// The modem-line call of the real port.
int ModemLinesIoctl(int fd, unsigned long request, int* bits);

// Lowers DTR, and RTS too unless the port uses CTS/RTS flow control (then
// RTS stays on, as the Windows build holds it): opening raised both, and a
// device may read a raised DTR as "reset" or "host ready". A port without
// modem lines (ENOTTY, EINVAL: a pseudo-terminal, some adapters) is fine;
// any other refusal fails with its reason in `reason`.
bool LowerModemLines(int fd, bool cts, TModemLinesCall call, std::string& reason);

// The POSIX serial port with the given modem-line call.
std::unique_ptr<TTransport> CreatePosixSerialPort(TModemLinesCall call);
