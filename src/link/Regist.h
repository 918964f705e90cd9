// The device link: the link object TRegistrator over its transports, with
// the command entry. The frame protocol (Protocol.h) and the error tables
// (ErrorTable.h) come with it, so its users need one header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Deadline.h"
#include "ErrorTable.h"
#include "LinkConfig.h"
#include "Miscell.h"
#include "NetSocket.h"
#include "PortName.h"
#include "Protocol.h"
#include "Transport.h"

// How one command went, as SendCommand tells it: one value, read in any
// order.
struct TCommandResult {
  bool Ok = false;   // carried out: the reply's code was 0
  uint8_t Code = 0;  // the command's own result code: 0, the device's, or the link's 252 to 255
  // After codes 1, 75, 76 and 88 the link asks for the extended error
  // (IsShowMBox): whether it did, and the code the last such request got
  // (0 when it was answered).
  bool ExtendedAsked = false;
  uint8_t ExtendedCode = 0;
  // The line (or the device, with a code of 240 and up) failed the command
  // or its extended-error request, rather than the device refusing it:
  // asking again may get another answer.
  bool LineFailed = false;
  std::string Description;  // the composed description of a failed command, extended details included

  explicit operator bool() const { return Ok; }
};

class TRegistrator {
 public:
  static constexpr uintptr_t kInvalidHandle = ~static_cast<uintptr_t>(0);

  TRegistrator();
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
  void Close();
  // How the link was opened, for a serial link (left untouched otherwise).
  void GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const;
  // The host and port, for a network link (left untouched otherwise).
  void GetEthInfo(std::string& AddrE, int32_t& PortE) const;
  bool SendBuffer(const uint8_t* Buff, int32_t Len);
  bool SendString(const std::string& Comm);
  bool GetByte(uint8_t& Ch);
  void SetBreak() { PressBreak = true; }
  // Called by the exchange after a failed send or read; the line decides
  // (a TCP or RFC 2217 line whose connection ended connects again, within
  // the configuration's ReconnectTimeout). Keeps the line's reason in
  // LineTrouble and counts the connections made again.
  void ReconnectTCP();

  // Frames and exchange.
  bool SendCommandPrim(uint8_t CommNo, const std::string& CommName, TParamList& Params);
  bool GetBytes(std::string& Answer);
  static bool AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                             TParamList& Params);

  // Command entry and error descriptions. ErrNo is left as the last
  // exchange left it (the extended-error request's code when one was made).
  TCommandResult SendCommand(uint8_t CommNo, const std::string& CommName, TParamList& Params);
  std::string GetErrorDesc(uint8_t Code) const;
  std::string GetExtErrorDesc(uint8_t ExtErrNo) const;
  void ReplaceFNErrors();

  // Read one byte from the selected transport: 1, 0 (nothing within the
  // read time-out) or -1 (transport error).
  int ReadOneByte(uint8_t& Ch);
  bool LinkIsOpen() const { return Line && Line->IsOpen(); }

  // The open serial port's handle, or kInvalidHandle.
  uintptr_t COMHnd() const;
  // The open socket, or netio::kNoSocket.
  netio::SocketHandle CSocket() const;

  // The transport of the last open: True serial, False network.
  bool IsCOMPort() const { return !SchemeOf(Config.Port.Scheme).Network; }
  // The scheme table's row of the last open.
  const TScheme& Scheme() const { return SchemeOf(Config.Port.Scheme); }
  // The answer wait in seconds, from the configuration.
  uint16_t AskTO() const { return Config.AskTO; }
  // Why the last open failed, for the operator.
  const std::string& OpenError() const { return OpenFailure; }
  // What the operator should know about a network link that opened with
  // less than it asked for; empty otherwise.
  const std::string& OpenWarning() const { return OpenNotice; }
  // Connections made again after they ended, over the link's life, that
  // then carried an answer: one that a dying server accepted and closed at
  // once was not made again in any sense that matters to the operator.
  int Reconnections() const { return Remade; }
  // A connection ended and is not made again for now: no attempt took, or
  // the one that took has carried no answer.
  bool ConnectionLost() const { return Lost || Unproven; }
  // What the line said about the last command's failed send or read ("the
  // server closed the connection"); empty when it had nothing to add.
  const std::string& LineTrouble() const { return Trouble; }
  // The first reason the session log gave trouble, or empty.
  const std::string& LogTrouble() const { return LogFailure; }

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
  const TLineNoise& LineNoise() const { return Noise; }
  // The longest answer taken: a frame that grows beyond it is a broken reply
  // (Exchange.cpp says why this size).
  static constexpr std::size_t kLongestReply = 4096;

  // Test seams: the lines the open makes (tests hand in in-memory ones), and
  // the clock on which the answer wait, the bound on skipped replies, the
  // pause after a connect and a line's own waits are measured.
  std::function<std::unique_ptr<TTransport>(const TScheme&)> TransportFactory = [](const TScheme& scheme) {
    return scheme.Make();
  };
  TClock* Clock = &SteadyClock();

  // The state the exchange and the command entry read and write.
  bool WaitACK = false;     // a lone ACK is a whole answer
  bool IsShowMBox = false;  // a failed command is described, asking for the extended error
  bool CanBreak = false;    // SetBreak ends the answer wait
  uint8_t ErrNo = 0;
  std::string LastAnswer;
  // The link has no console: the first time the session log cannot be
  // opened or written it calls this with the file's name and the reason
  // ("cannot be opened: ..."), once for the object's life, and goes on.
  std::function<void(const std::string& fileName, const std::string& reason)> OnLogTrouble;

 private:
  void OpenLog();
  void CloseLog();
  void LogLine(const std::string& ansiText);
  void LogTimed(const std::string& ansiText);  // the time of day goes first
  void LogSent(const std::string& bytes);
  void LogConnection(TConnectionStep step, const std::string& reason);
  void ReportLogTrouble(const std::string& what);
  std::string LogName() const;
  void SendControl(char c, bool logIt);
  void NoteAnswered();
  void NoteStart(TClock::TimePoint started);
  void DrainStale();
  uint32_t TakeUnheard(const std::string& frame, char16_t& lastId);

  // How one answer's reception ended.
  enum class TAnswerEnd {
    Answer,     // a reply frame (or a lone ACK while WaitACK is set)
    Cancelled,  // a break or the answer time-out
    Silent,     // nothing after the ENQ, the answer broke off, or a read error
    TooLong,    // a frame longer than kLongestReply
  };
  struct TReception {
    TAnswerEnd End = TAnswerEnd::Silent;
    // The frame began after an ENQ of ours that the device did not answer
    // with ACK: it is the device's answer to that ENQ.
    bool AnswersEnq = false;
    // Silent: nothing came after our ENQ, and no ACK in this answer wait.
    bool EnqUnanswered = false;
  };
  // GetBytes, telling how the answer ended.
  TReception ReceiveAnswer(std::string& Answer);

  // What the last open was given; the defaults before any.
  TLinkConfig Config;
  // The line of the last open. None means a serial link with no port open,
  // which sends nothing and reports success; a network link keeps its line
  // when it closes, and sends on it fail.
  std::unique_ptr<TTransport> Line;
  bool PressBreak = false;
  bool IsLogging = false;  // the session log is written: the configuration's Log, off while draining
  std::FILE* LogFile = nullptr;
  std::string LogFailure;
  std::string OpenFailure;
  std::string OpenNotice;
  std::string Trouble;
  int Remade = 0;
  bool Lost = false;      // the last reconnection failed
  bool Unproven = false;  // a connection was made again and no answer has come over it yet
  int32_t SlowestStart = 0;  // ms, the longest this device took to start an answer
  // The last request met by silence, its ENQ too, without an ACK, and how
  // many times in a row it was sent so: answered when sent again, those
  // were requests the line lost.
  std::string Unheard;
  uint32_t UnheardTimes = 0;
  TLineNoise Noise;
};

// The process-wide link object.
extern std::unique_ptr<TRegistrator> Registrator;

// Module start-up and shut-down of the link.
void RegistStartup();
void RegistShutdown();
