/*
 * Keeps the configuration and clock given to Open, so a reopening takes the same path as the first
 * open. Reconnect acts only after NoteWentAway has marked the device gone.
 */
#include "SerialPort.h"

bool TSerialPort::Open(const TLinkConfig& config, TClock& clock) {
  Close();
  Held = config;
  Clock = &clock;
  Reopening.Reset();
  ReadMs = config.ReadTO;
  return OpenAgain();
}

bool TSerialPort::OpenAgain() {
  Close();
  Gone = false;
  Why.clear();
  Error.clear();
  return OpenPort();
}

bool TSerialPort::Reconnect() {
  if (!Gone) return false;
  Close();
  const std::string lost = Why;
  std::string why;
  const bool opened = Reopening.Run(Held, *Clock, lost, [this](TClock::Duration, std::string& failed) {
    if (OpenAgain()) return true;
    failed = Error;
    return false;
  }, why);
  if (opened) return true;
  // Each attempt's OpenAgain cleared the flag; left false, the next Reconnect would return without
  // trying.
  Gone = true;  // the next failed exchange tries once more
  Why = why;
  return false;
}

void TSerialPort::SetReadTimeout(int32_t ms) {
  ReadMs = ms;
  if (IsOpen()) ReadTimeoutChanged();
}

void TSerialPort::NoteWentAway(const std::string& why) {
  if (Gone) return;
  Gone = true;
  Why = why;
}
