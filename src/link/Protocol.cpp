// The request frame.
#include "Protocol.h"

#include <algorithm>

#include "Hex.h"

std::string BuildRequestFrame(uint8_t id, uint8_t commNo, const std::vector<std::string>& params,
                              const std::string& password, bool cp866) {
  std::string body = password;
  body += static_cast<char>(id);
  body += HexByte(commNo);
  // At most 256 parameters go into one frame.
  const std::size_t count = std::min<std::size_t>(params.size(), 256);
  for (std::size_t i = 0; i < count; ++i) {
    body += ASCIIToCommand(params[i], cp866);
    body += sDelim;
  }
  body += sETX;
  return std::string(1, sSTX) + body + CalcBCC(body);
}

// A device sends a reply's bytes back to back, so inside a frame a pause
// of more than a few character times means the rest is not coming: a bit
// flipped the ETX, or the STX, and the bytes that did come were taken for
// noise. Twenty character times (10 bits each) leave room for a device
// that pauses briefly while it builds a reply. What the host sees is
// coarser than the wire, though: a USB-serial adapter holds received bytes
// until its latency timer runs out (16 ms by default), so a serial line
// never waits less than three such periods; bytes over a network cross a
// server and the host's network stack, and a lost TCP segment is sent again
// only after at least 200 ms on Linux, so a network link waits 250 ms.
int32_t FrameGapMs(int32_t baud, bool network, int32_t readMs) {
  constexpr int32_t kGapChars = 20;
  constexpr int32_t kBitsPerChar = 10;
  constexpr int32_t kSerialFloorMs = 50;
  constexpr int32_t kNetworkFloorMs = 250;
  int32_t gap = network ? kNetworkFloorMs : kSerialFloorMs;
  if (baud > 0) gap = std::max(gap, static_cast<int32_t>((kGapChars * kBitsPerChar * 1000 + baud - 1) / baud));
  return std::min(gap, readMs);
}
