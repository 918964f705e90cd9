// The device link: the link object TRegistrator with its transports, the
// frame protocol and the command entry with its error descriptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Deadline.h"
#include "Miscell.h"
#include "NetSocket.h"
#include "PortName.h"
#include "Transport.h"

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

// Command codes.
constexpr uint8_t COMM_GetState = 0x00, COMM_GetShift = 0x01, COMM_GetInfo = 0x02, COMM_GetDocState = 0x03,
                  COMM_GetPrnState = 0x04, COMM_GetServInfo = 0x05, COMM_GetExtError = 0x06,
                  COMM_StartSeance = 0x10, COMM_ReadConfig = 0x11, COMM_SetConfig = 0x12, COMM_GetDate = 0x13,
                  COMM_SetDate = 0x14, COMM_LoadLogo = 0x15, COMM_EraseLogo = 0x16, COMM_LoadDesign = 0x17,
                  COMM_LoadPicture = 0x18, COMM_SeekPict = 0x19, COMM_XReport = 0x20, COMM_ZReport = 0x21,
                  COMM_PrintKL = 0x22, COMM_OpenShift = 0x23, COMM_AgentInfo = 0x25, COMM_OpenDoc = 0x30,
                  COMM_CloseDoc = 0x31, COMM_CancelDoc = 0x32, COMM_SaveDoc = 0x33, COMM_CutPaper = 0x34,
                  COMM_AnnulDoc = 0x35, COMM_PrintText = 0x40, COMM_PrintBarcode = 0x41, COMM_AddWare = 0x42,
                  COMM_StornoWare = 0x43, COMM_SubTotal = 0x44, COMM_Discount = 0x45, COMM_Increase = 0x46,
                  COMM_Payment = 0x47, COMM_InOut = 0x48, COMM_Requisite = 0x49, COMM_Group = 0x50,
                  COMM_Tax = 0x51, COMM_SumCheck = 0x52, COMM_OpenCopy = 0x53, COMM_ClearDrawer = 0x54,
                  COMM_PrintPicture = 0x55, COMM_PrintSavPict = 0x56, COMM_RequisiteOFD = 0x57,
                  COMM_Correction = 0x58, COMM_CurrReport = 0x59, COMM_Fiscal = 0x60, COMM_NoReport = 0x61,
                  COMM_DateReport = 0x62, COMM_Clearing = 0x63, COMM_SetDocSum = 0x64, COMM_PrintLine = 0x65,
                  COMM_EActivize = 0x70, COMM_ECloseArc = 0x71, COMM_EJournal = 0x72, COMM_EPrintDoc = 0x73,
                  COMM_ENoReport = 0x74, COMM_EDateReport = 0x75, COMM_EActReport = 0x76,
                  COMM_EShiftReport = 0x77, COMM_OFDCommit = 0x77, COMM_EGetState = 0x78,
                  COMM_OpenDrawer = 0x80, COMM_GetDrawer = 0x81, COMM_Initialize = 0x90, COMM_ReadMem = 0x91,
                  COMM_ReadFisc = 0x92, COMM_SetBaud = 0x93, COMM_PrintConf = 0x94, COMM_SGetState = 0x96,
                  COMM_WriteMem = 0x97, COMM_EraseFlash = 0x9A, COMM_EraseEKLZ = 0x9B, COMM_Reset = 0x9C,
                  COMM_TroubleShift = 0xA0, COMM_ZReportCopy = 0xA1, COMM_EKLZBridge = 0xA2,
                  COMM_FiscalCopy = 0xA3, COMM_TroubleFN = 0xA4, COMM_TestOFD = 0xA5, COMM_ClearKL = 0xB0,
                  COMM_PrintDocKL = 0xB1, COMM_PrintNoKL = 0xB2, COMM_PrintDateKL = 0xB3,
                  COMM_GetInfoKL = 0xB4, COMM_GetDocKL = 0xB5, COMM_Manual = 0xFF;

// Local result codes of the exchange.
constexpr uint8_t kErrBreak = 252;      // the wait ended with CAN: break or answer time-out
constexpr uint8_t kErrWrite = 253;      // the request was not sent in full
constexpr uint8_t kErrRead = 254;       // the answer was not read completely
constexpr uint8_t kErrBadAnswer = 255;  // not a valid reply frame, or wrong check characters

// Identifier of the next request frame: 0x20 ... 0x70, then 0x20 again.
extern uint8_t CurrID;
// Password bytes placed in every request frame (a setting; at most 4 bytes).
extern std::string CPassword;
constexpr const char* kDefaultPassword = "KVTA";

struct ErrorRec {
  uint8_t ErrNo;
  const char* Desc;
};
struct ErrorRow {
  uint8_t ErrNo;
  std::string Desc;
};
constexpr int ErrorCount = 53;
extern const ErrorRec ErrorsPrim[ErrorCount];
extern ErrorRow Errors[ErrorCount];

// The request frame for one command (the identifier is given, not taken).
std::string BuildRequestFrame(uint8_t id, uint8_t commNo, const TParamList& params);

class TRegistrator {
 public:
  static constexpr uintptr_t kInvalidHandle = ~static_cast<uintptr_t>(0);

  TRegistrator();
  ~TRegistrator();
  TRegistrator(const TRegistrator&) = delete;
  TRegistrator& operator=(const TRegistrator&) = delete;

  // Link object and serial transport.
  bool Open(const std::string& PortC, int32_t Baud, bool IsCTS, bool IsLog);
  void Close();
  void GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const;
  void PurgePort() {}
  void SetTimeOuts(int32_t RInt, int32_t RMult, int32_t RConst, int32_t WMult, int32_t WConst);
  bool SendBuffer(const uint8_t* Buff, int32_t Len);
  bool SendString(const std::string& Comm);
  bool GetByte(uint8_t& Ch);
  void SetBreak() { PressBreak = true; }

  // Network transports.
  bool OpenUDP(const std::string& AddrE, int32_t PortE, bool IsLog);
  bool OpenTCP(const std::string& AddrE, int32_t PortE, bool IsLog);
  void GetEthInfo(std::string& AddrE, int32_t& PortE) const;
  int32_t ReadUDP(uint8_t* Buff, int32_t Len);
  int32_t ReadTCP(uint8_t* Buff, int32_t Len);
  // Called by the exchange after a failed send or read; the line decides
  // (a TCP line whose connection ended connects again).
  void ReconnectTCP() {
    if (Line) Line->Reconnect();
  }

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
  uint16_t AskTO = 15;
  bool AskBreak = true;
  std::string LastAnswer;
  // The description SendCommand composed for the last failed command.
  std::string LastErrorDesc;
  // The last command's own result code. ErrNo ends up holding the outcome
  // of the extended-error requests when they were made (retries depend on
  // that); the operator's message needs the code the command itself got.
  uint8_t CommandErrNo = 0;
  // Why the last open operation failed, for the operator.
  std::string OpenError;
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
  void SendControl(char c, bool logIt);
  // Starts a network open: selects a new line of the kind, unopened.
  void SelectNetLine(TLineKind kind);
  TLineOptions NetOptions(const std::string& AddrE, int32_t PortE) const;

  // Each open operation opens its own kind of line and leaves the other's
  // alone; Close closes the selected one.
  std::unique_ptr<TTransport> SerialLine;  // only while a port is open
  std::unique_ptr<TTransport> NetLine;     // from the first network open on, open or closed
  // The selected line: SerialLine or NetLine. None means a serial link with
  // no port open, which sends nothing and reports success.
  TTransport* Line = nullptr;
};

// Opens the link on a port argument (see ParsePort): a serial port at baud
// without flow control, or a network port. False with OpenError set.
bool OpenPort(TRegistrator& link, const std::string& arg, int32_t baud, bool log);

// The process-wide link object.
extern std::unique_ptr<TRegistrator> Registrator;

// Module start-up and shut-down of the link.
void RegistStartup();
void RegistShutdown();
