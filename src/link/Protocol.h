// The frame protocol: control bytes and the request frame (the command
// codes and the exchange's own result codes are LinkCodes.h's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LinkCodes.h"
#include "Miscell.h"

// Frame control bytes.
constexpr char sSOH = 0x01;
constexpr char sSTX = 0x02;
constexpr char sETX = 0x03;
constexpr char sENQ = 0x05;
constexpr char sACK = 0x06;
constexpr char sLF = 0x0A;
constexpr char sNAK = 0x15;
constexpr char sCAN = 0x18;
constexpr char sDelim = 0x1C;

// The identifier of the frame after one with id: 0x20 ... 0x70, then 0x20 again.
constexpr uint8_t NextFrameID(uint8_t id) { return id >= 0x70 ? 0x20 : static_cast<uint8_t>(id + 1); }

// The request frame for one command (the identifier is given, not taken):
// the password bytes (at most 4), and the parameters in CP866 when cp866,
// else in Windows-1251 (see ASCIIToCommand).
std::string BuildRequestFrame(uint8_t id, uint8_t commNo, const std::vector<std::string>& params, const std::string& password,
                              bool cp866);

// How long the bytes of a frame may stop before the frame counts as over,
// in milliseconds, on a line that has shown noise: a few character times
// at the baud rate, with a floor for USB adapters (serial) and for network
// links, and never longer than the read time-out readMs.
int32_t FrameGapMs(int32_t baud, bool network, int32_t readMs);
