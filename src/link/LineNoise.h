// What the line has done to the answers: counts the link keeps and its
// users read.
#pragma once

#include <cstdint>

// What the line has done to the answers since the link object was made:
// a tool that must not take a garbled reply for data looks here for the
// first sign of noise, and the exchange itself asks about a silence early
// once there is one.
struct TLineNoise {
  uint32_t BadCheck = 0;    // replies whose check characters were wrong
  uint32_t Broken = 0;      // answers that broke off, ran too long or were no reply frame
  uint32_t StrayBytes = 0;  // bytes where a frame should have started
  // Requests the device never got: it answered the ENQ after them with
  // the reply to an earlier request, or it met them and the ENQ after
  // them with silence (no ACK) and answered the same request sent again.
  uint32_t LostRequests = 0;
  uint32_t Spoiled() const { return BadCheck + Broken; }
  bool Any() const { return BadCheck + Broken + StrayBytes + LostRequests > 0; }
};
