// The device link, the one header its users include: the link object
// TRegistrator with the command entry, and what its interface speaks in:
// the configuration (LinkConfig.h), the port arguments (PortName.h and
// SerialNames.h), the command and result codes (LinkCodes.h), the line's
// noise (LineNoise.h) and the clock (Deadline.h). The frame exchange, the
// error table, the session log and the lines stay inside the link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Deadline.h"
#include "LineNoise.h"
#include "LinkCodes.h"
#include "LinkConfig.h"
#include "PortName.h"

class TErrorTable;
class TFrameExchange;
class TSessionLog;
class TTransport;

// How one command went, as SendCommand tells it: one value, read in any
// order.
struct TCommandResult {
  bool Ok = false;   // carried out: the reply's code was 0
  uint8_t Code = 0;  // the command's own result code: 0, the device's, or the link's 252 to 255
  // The reply's fields, as the bytes arrived (the device's code page):
  // empty when no reply was taken.
  std::vector<std::string> Fields;
  // After codes 1, 75, 76 and 88 the link asks for the extended error
  // (IsShowMBox): whether it did, and the code the last such request got
  // (0 when it was answered).
  bool ExtendedAsked = false;
  uint8_t ExtendedCode = 0;
  // The line (or the device, with a code of 240 and up) failed the command
  // or its extended-error request, rather than the device refusing it:
  // asking again may get another answer.
  bool LineFailed = false;
  // What the line said about the last exchange's failed send or read ("the
  // server closed the connection"); empty when it had nothing to add.
  std::string LineTrouble;
  std::string Description;  // the composed description of a failed command, extended details included

  explicit operator bool() const { return Ok; }
};

// Makes the line for a scheme's row: the row's own factory, unless a test
// hands in another.
using TTransportFactory = std::function<std::unique_ptr<TTransport>(const TScheme&)>;
TTransportFactory SchemeTransports();

class TLinkTesting;

class TRegistrator {
 public:
  // The lines the open makes come from makeLine; the answer wait, the bound
  // on skipped replies, the pause after a connect and a line's own waits
  // are measured on clock.
  explicit TRegistrator(TTransportFactory makeLine = SchemeTransports(), TClock& clock = SteadyClock());
  ~TRegistrator();
  TRegistrator(const TRegistrator&) = delete;
  TRegistrator& operator=(const TRegistrator&) = delete;

  // Opens a line of the port's kind, from its row of the scheme table, with
  // everything the link needs, and keeps the configuration for the link's
  // life: the frame layer, the session log and the line's reconnections
  // read it there. An open link stays as it is when asked again with the
  // same configuration, and refuses another one (close it first). False
  // with OpenError() set.
  bool Open(const TLinkConfig& config);
  // May be repeated.
  void Close();

  // One command with its parameters (text, in UTF-8), and after a failure
  // the extended-error requests its code calls for: the reply as a value.
  TCommandResult SendCommand(uint8_t CommNo, const std::vector<std::string>& Params);
  // The result code's description, Russian, as the device's table has it.
  std::string GetErrorDesc(uint8_t Code) const;

  // Why the last open failed, for the operator.
  const std::string& OpenError() const { return OpenFailure; }
  // What the operator should know about a network link that opened with
  // less than it asked for; empty otherwise.
  const std::string& OpenWarning() const { return OpenNotice; }
  // The transport of the last open: True serial, False network.
  bool IsCOMPort() const { return !Scheme().Network; }
  // The scheme table's row of the last open.
  const TScheme& Scheme() const { return SchemeOf(Config.Port.Scheme); }
  // The serial device of the last open, as it was named.
  const std::string& Device() const { return Config.Port.Device; }
  // The answer wait in seconds, from the configuration.
  uint16_t AskTO() const { return Config.AskTO; }
  // Connections made again after they ended, over the link's life, that
  // then carried an answer: one that a dying server accepted and closed at
  // once was not made again in any sense that matters to the operator.
  int Reconnections() const;
  // A connection ended and is not made again for now: no attempt took, or
  // the one that took has carried no answer.
  bool ConnectionLost() const;
  using TLineNoise = ::TLineNoise;
  // What the line has done to the answers since the link object was made.
  const TLineNoise& LineNoise() const;

 private:
  // The tests' probe (tests/support/LinkTesting.h) reaches the parts below.
  friend class TLinkTesting;

  std::string ExtendedDescription(uint8_t code);

  TTransportFactory MakeLine;
  TClock& Clock;
  // What the last open was given; the defaults before any.
  TLinkConfig Config;
  std::unique_ptr<TSessionLog> Log;
  std::unique_ptr<TErrorTable> Errors;
  std::unique_ptr<TFrameExchange> Exchange;  // reads Config, writes to Log
  bool IsShowMBox = false;  // a failed command is described, asking for the extended error
  bool SocketsStarted = false;  // the socket library was started for a network line; Close ends it
  std::string OpenFailure;
  std::string OpenNotice;
};
