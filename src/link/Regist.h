// The device link: the link object TRegistrator over its transports, with
// the command entry. The frame protocol (Protocol.h) and the error tables
// (ErrorTable.h) come with it, so its users need one header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Deadline.h"
#include "Miscell.h"
#include "NetSocket.h"
#include "ErrorTable.h"
#include "PortName.h"
#include "Protocol.h"
#include "Transport.h"

// What the link needs to open a line, and to open it again after the
// connection ended: handed to Open whole. The process-wide CPassword and
// ReadTO take its values there, for the frame layer that reads them.
struct TLinkConfig {
  TPortSpec Port;                 // ParsePort's result: the port's name resolved once
  int32_t Baud = 0;               // serial, and the remote port of an RFC 2217 line
  bool Cts = false;               // serial: CTS/RTS flow control
  std::string Password = kDefaultPassword;  // the bytes every frame carries
  int32_t ReadTO = kDefaultReadTO;          // ms a one-byte read waits
  uint16_t AskTO = kDefaultAskTO;           // s, the answer wait
  int32_t ReconnectTimeout = kDefaultReconnectTimeout;  // s a connection that ended is tried again
  bool Log = false;               // keep the session log
  std::string LogFile;            // its file; empty: next to the program, with the extension .log
};

class TRegistrator {
 public:
  static constexpr uintptr_t kInvalidHandle = ~static_cast<uintptr_t>(0);

  TRegistrator();
  ~TRegistrator();
  TRegistrator(const TRegistrator&) = delete;
  TRegistrator& operator=(const TRegistrator&) = delete;

  // Opens a line of the port's kind, from its row of the scheme table, with
  // everything the link needs; an open link stays as it is. False with
  // OpenError set.
  bool Open(const TLinkConfig& config);
  // The configuration as the link holds it now: the process-wide password
  // and read time-out, the answer wait and the rest (the port of the last
  // open).
  TLinkConfig Config() const;

  // Link object and serial transport: the open operations build a
  // configuration from the link's state and call Open with it.
  bool Open(const std::string& PortC, int32_t Baud, bool IsCTS, bool IsLog);
  void Close();
  void GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const;
  bool SendBuffer(const uint8_t* Buff, int32_t Len);
  bool SendString(const std::string& Comm);
  bool GetByte(uint8_t& Ch);
  void SetBreak() { PressBreak = true; }

  // Network transports.
  bool OpenUDP(const std::string& AddrE, int32_t PortE, bool IsLog);
  bool OpenTCP(const std::string& AddrE, int32_t PortE, bool IsLog);
  // A serial port behind a Telnet server (RFC 2217), set to Baud and 8N1.
  bool OpenRFC2217(const std::string& AddrE, int32_t PortE, int32_t Baud, bool IsLog);
  void GetEthInfo(std::string& AddrE, int32_t& PortE) const;
  // Called by the exchange after a failed send or read; the line decides
  // (a TCP or RFC 2217 line whose connection ended connects again, within
  // ReconnectTimeout). Keeps the line's reason in LineTrouble and counts the
  // connections made again.
  void ReconnectTCP();

  // Frames and exchange.
  bool SendCommandPrim(uint8_t CommNo, const std::string& CommName, TParamList& Params);
  bool GetBytes(std::string& Answer);
  static bool AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                             TParamList& Params);

  // Command entry and error descriptions.
  bool SendCommand(uint8_t CommNo, const std::string& CommName, TParamList& Params);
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

  // Makes the lines the open operations open; tests hand in in-memory ones.
  std::function<std::unique_ptr<TTransport>(TLineKind)> TransportFactory = CreateTransport;
  // The answer wait, the bound on skipped replies and the pause after a TCP
  // connect are measured on this clock.
  TClock* Clock = &SteadyClock();

  // The transport the open operations selected: True serial, False network.
  bool IsCOMPort = true;
  std::string COMName;
  int32_t BaudRate = 0;
  bool Is5Lines = false;
  bool IsUDP = false;
  std::string EthAddr;
  int32_t EthPort = 0;
  bool PressBreak = false;
  bool WaitACK = false;
  bool IsLogging = false;
  bool IsShowMBox = false;
  std::FILE* LogFile = nullptr;
  bool CanBreak = false;
  uint8_t ErrNo = 0;
  uint16_t AskTO = kDefaultAskTO;
  std::string LastAnswer;
  // The description SendCommand composed for the last failed command.
  std::string LastErrorDesc;
  // The last command's own result code. ErrNo ends up holding the outcome
  // of the extended-error requests when they were made (retries depend on
  // that); the operator's message needs the code the command itself got.
  uint8_t CommandErrNo = 0;
  // What the line has done to the answers since the link object was made:
  // a tool that must not take a garbled reply for data looks here for the
  // first sign of noise. Nothing in the exchange depends on them.
  struct TLineNoise {
    uint32_t BadCheck = 0;    // replies whose check characters were wrong
    uint32_t Broken = 0;      // answers that broke off or were no reply frame
    uint32_t StrayBytes = 0;  // bytes where a frame should have started
    uint32_t Spoiled() const { return BadCheck + Broken; }
    bool Any() const { return BadCheck + Broken + StrayBytes > 0; }
  };
  TLineNoise LineNoise;
  // Why the last open operation failed, for the operator.
  std::string OpenError;
  // Seconds a TCP or RFC 2217 connection that ended is tried again (taken
  // at the open).
  int32_t ReconnectTimeout = kDefaultReconnectTimeout;
  // Connections made again after they ended, over the link's life.
  int Reconnections = 0;
  // What the line said about the last command's failed send or read ("the
  // server closed the connection"); empty when it had nothing to add.
  std::string LineTrouble;
  // The session log's file; empty: next to the program, with the
  // extension .log (taken at the open).
  std::string LogPath;
  // What the operator should know about a network link that opened with
  // less than it asked for; empty otherwise.
  std::string OpenWarning;
  // The link has no console: the first time the session log cannot be
  // opened or written it calls this with the file's name and the reason
  // ("cannot be opened: ..."), once for the object's life, and goes on.
  std::function<void(const std::string& fileName, const std::string& reason)> OnLogTrouble;
  // That first reason, or empty while the log has given no trouble.
  std::string LogTrouble;

 private:
  void OpenLog();
  void CloseLog();
  void LogLine(const std::string& ansiText);
  void LogTimed(const std::string& ansiText);  // the time of day goes first
  void LogSent(const std::string& bytes);
  void ReportLogTrouble(const std::string& what);
  std::string LogName() const;
  void SendControl(char c, bool logIt);
  // The line's options from the configuration.
  TLineOptions LineOptions(const TLinkConfig& config) const;
  // A network open: the port as the network faces report it.
  bool OpenNetwork(const std::string& AddrE, int32_t PortE, TLineKind kind, int32_t Baud, bool IsLog);
  // The link's own state after a line opened.
  void Opened(const TLinkConfig& config);

  // The line of the last open. None means a serial link with no port open,
  // which sends nothing and reports success; a network link keeps its line
  // when it closes, and sends on it fail.
  std::unique_ptr<TTransport> Line;
  TPortSpec Port;  // what the last open named
};

// Opens the link on a port argument (see ParsePort): a serial port at baud
// without flow control, or a network port. False with OpenError set.
bool OpenPort(TRegistrator& link, const std::string& arg, int32_t baud, bool log);

// The process-wide link object.
extern std::unique_ptr<TRegistrator> Registrator;

// Module start-up and shut-down of the link.
void RegistStartup();
void RegistShutdown();
