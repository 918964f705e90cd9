// What a link is opened with: the port, parsed once, and every setting the
// link and its lines use. The link keeps it for its life; the lines take
// their part of it when they open, and again when they connect anew.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Interrupt.h"
#include "Settings.h"

// The name of the serial port's scheme, which takes every port argument
// that no network scheme's prefix starts (see PortName.h).
inline constexpr const char* kSerialScheme = "serial";

// A port argument as ParsePort understands it.
struct TPortSpec {
  bool Valid = false;
  std::string Scheme = kSerialScheme;  // the name of its row in the scheme table
  std::string Device;   // serial: the name the platform opens
  std::string Address;  // network: a host name, a dotted IPv4 address or an IPv6 address (no brackets)
  int32_t Port = 0;     // network: 1..65535
  std::string Error;    // why the argument names no port, when not Valid

  bool operator==(const TPortSpec&) const = default;
};

// A step of a connection that ended and is made again.
enum class TConnectionStep {
  Lost,           // the connection ended; its reason
  AttemptFailed,  // an attempt at a new one failed; why
  Made,           // a new connection was made
  GaveUp,         // no new one within the budget, or the run was asked to stop; why
};

// The settings a link is opened with, compared as a whole: an open link
// takes the same again as it is and refuses others. A field added here is
// compared with no more work.
struct TLinkSettings {
  TPortSpec Port;                 // ParsePort's result: the port's name resolved once
  int32_t Baud = 0;               // serial, and the remote port of an RFC 2217 line
  bool Cts = false;               // serial: CTS/RTS flow control
  std::string Password = kDefaultPassword;  // the bytes every frame carries
  bool Cp866 = true;              // parameters go out in CP866, the register's code page; else Windows-1251
  int32_t ReadTO = kDefaultReadTO;          // ms a one-byte read waits
  uint16_t AskTO = kDefaultAskTO;           // s, the answer wait
  // s a TCP or RFC 2217 connection that ended is tried again: the one
  // reconnection budget.
  int32_t ReconnectTimeout = kDefaultReconnectTimeout;
  bool Log = false;               // keep the session log
  std::string LogFile;            // its file (the tool names it: OpenLink)

  bool operator==(const TLinkSettings&) const = default;
};

// The settings, and what goes with them without being compared: the
// callbacks and the program's name for the log.
struct TLinkConfig : TLinkSettings {
  // Asked in every wait of the link's own (the pause after a connect, the
  // reconnection's attempts and pauses): once it says stop, the wait ends.
  TStopCheck Stop;
  // The program on the link and its version ("memxfr 1.2.0"), for the
  // session log's line after its header; empty: no such line.
  std::string Program;
  // Told of each step of a reconnection, with its reason; the link sets it
  // for its session log.
  std::function<void(TConnectionStep step, const std::string& reason)> OnConnectionStep;
  // The link has no console: the first time the session log cannot be
  // opened or written it calls this with the file's name and the reason
  // ("cannot be opened: ..."), once for the link object's life, and goes on.
  std::function<void(const std::string& fileName, const std::string& reason)> OnLogTrouble;
  // Called once the device has given no answer of its own for
  // kNoAnswerNotice since the first request (or since its last answer),
  // while the link still waits: the link has no console to say so itself.
  // Once a silence; the wait and the bytes on the line are as without it.
  std::function<void(int seconds)> OnNoAnswerYet;
};

// How long a wait for a device that does not answer goes untold.
constexpr int kNoAnswerNotice = 3;

// The same line and the same settings; the callbacks are not compared.
inline bool SameSettings(const TLinkConfig& a, const TLinkConfig& b) {
  return static_cast<const TLinkSettings&>(a) == static_cast<const TLinkSettings&>(b);
}
