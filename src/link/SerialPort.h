// The serial port on any platform: what opening it and opening it again
// after its device went away involve is here once; the platform's file
// (serial_posix.cpp, serial_win32.cpp) opens the device with the line
// settings, reads and writes it, and says which failures mean the device
// went away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PortReopen.h"
#include "Transport.h"

class TSerialPort : public TTransport {
 public:
  bool Open(const TLinkConfig& config, TClock& clock) final;
  // A port whose device went away (a USB adapter off the bus) is opened
  // again by the name given (TReopening: the back-off, the budget counted
  // from the loss, the stop check). Once the budget is spent, each call
  // makes one attempt more. A port that merely timed out is kept: the
  // device may only be silent.
  bool Reconnect() final;
  void SetReadTimeout(int32_t ms) final;
  std::string ErrorText() const final { return Error; }
  std::string Trouble() const final { return Why; }

 protected:
  // A write may take this long before it counts as failed: a tenth of a
  // second a byte, for a device that holds the line with flow control,
  // and two seconds more.
  static constexpr int32_t kWriteMsPerByte = 100, kWriteMsMore = 2000;
  static int32_t WriteTimeoutMs(std::size_t bytes) {
    return static_cast<int32_t>(kWriteMsPerByte * static_cast<int64_t>(bytes) + kWriteMsMore);
  }

  // Opens the port by the configuration's name with its line settings,
  // exclusive use and the read time-out ReadTimeoutMs(): at the first open
  // and at each reopening. The port is closed before; false with the
  // reason in Error.
  virtual bool OpenPort() = 0;
  // The read time-out changed while the port is open.
  virtual void ReadTimeoutChanged() {}

  const TLinkConfig& Config() const { return Held; }
  int32_t ReadTimeoutMs() const { return ReadMs; }
  bool WentAway() const { return Gone; }
  // The device went away, for the reason given: the next failed exchange
  // opens the port again. The first reason stands.
  void NoteWentAway(const std::string& why);

  std::string Error;  // why the last open failed; OpenPort sets it

 private:
  bool OpenAgain();

  TLinkConfig Held;  // what the port was opened with, for its reopenings
  TClock* Clock = &SteadyClock();
  TReopening Reopening {kPortReopenWords};
  int32_t ReadMs = 0;  // Open sets it from the configuration; a reopening keeps it
  bool Gone = false;   // the device went away: the port is to be opened again
  std::string Why;     // how the port failed, for the operator
};
