// The link object: lifecycle, the serial transport's byte operations and
// the session log.
#include "Regist.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "Platform.h"

uint8_t CurrID = 0x20;
std::string CPassword = kDefaultPassword;
std::unique_ptr<TRegistrator> Registrator;

namespace {

// Date as dd.mm.yyyy and time as hh:mm:ss, the formats the log always uses.
std::string FormatDate(const std::tm& tm) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf;
}

std::string FormatTime(const std::tm& tm) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

TRegistrator::TRegistrator() = default;

TRegistrator::~TRegistrator() { Close(); }

bool TRegistrator::Open(const std::string& PortC, int32_t Baud, bool IsCTS, bool IsLog) {
  IsCOMPort = true;
  Line = SerialLine.get();
  WaitACK = false;
  IsLogging = IsLog;
  IsShowMBox = true;
  if (COMHnd() != kInvalidHandle) return true;

  const std::string name = PlatformPortName(PortC);
  SerialLine = TransportFactory(TLineKind::Serial);
  Line = SerialLine.get();
  TLineOptions options;
  options.Device = name;
  options.Baud = Baud;
  options.Cts = IsCTS;
  options.ReadTO = ReadTO;
  if (!Line || !Line->Open(options)) {
    OpenError = Line ? Line->ErrorText() : "no serial port support";
    Close();
    return false;
  }
  if (IsLogging) OpenLog();
  COMName = name;
  BaudRate = Baud;
  Is5Lines = IsCTS;
  return true;
}

void TRegistrator::Close() {
  if (IsCOMPort) {
    if (SerialLine) SerialLine->Close();
    SerialLine.reset();
    Line = nullptr;
  } else {
    if (NetLine) NetLine->Close();
    netio::Cleanup();
  }
  CloseLog();
}

uintptr_t TRegistrator::COMHnd() const {
  return SerialLine && SerialLine->IsOpen() ? static_cast<uintptr_t>(SerialLine->Handle()) : kInvalidHandle;
}

netio::SocketHandle TRegistrator::CSocket() const {
  return NetLine && NetLine->IsOpen() ? NetLine->Handle() : netio::kNoSocket;
}

void TRegistrator::GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const {
  if (!IsCOMPort) return;
  PortC = COMName;
  Baud = BaudRate;
  IsCTS = Is5Lines;
  IsLog = IsLogging;
}

void TRegistrator::SetTimeOuts(int32_t RInt, int32_t RMult, int32_t RConst, int32_t WMult, int32_t WConst) {
  if (Line) Line->SetTimeouts(RInt, RMult, RConst, WMult, WConst);
}

bool TRegistrator::SendBuffer(const uint8_t* Buff, int32_t Len) {
  if (!Line) return true;
  const TBlockWrite sent = Line->WriteBlock(Buff, Len > 0 ? static_cast<std::size_t>(Len) : 0);
  if (sent == TBlockWrite::Abandoned) return false;
  if (IsLogging) {
    LogTimed("-> " + codepage::Utf8ToAnsi("Записано ") + std::to_string(Len) +
            codepage::Utf8ToAnsi(" байт"));
  }
  return sent == TBlockWrite::Sent;
}

bool TRegistrator::SendString(const std::string& Comm) {
  if (!Line) return true;
  const bool ok = Line->Write(reinterpret_cast<const uint8_t*>(Comm.data()), Comm.size());
  if (IsLogging && Comm != std::string(1, sENQ)) LogSent(Comm);
  return ok;
}

bool TRegistrator::GetByte(uint8_t& Ch) {
  uint8_t b = 0;
  if (ReadOneByte(b) != 1) return false;
  Ch = b;
  if (IsLogging) {
    unsigned char shown = '?';
    codepage::CodePointToAnsi(b, shown);
    LogTimed("<-" + std::string(1, static_cast<char>(shown)));
  }
  return true;
}

int TRegistrator::ReadOneByte(uint8_t& Ch) { return Line ? Line->ReadByte(Ch) : -1; }

void TRegistrator::ReconnectTCP() {
  if (!Line) return;
  LineTrouble = Line->Trouble();
  if (Line->Reconnect()) {
    ++Reconnections;
    return;
  }
  const std::string after = Line->Trouble();
  if (after != LineTrouble) LineTrouble = LineTrouble.empty() ? after : LineTrouble + "; " + after;
}

// Session log ------------------------------------------------------------

std::string TRegistrator::LogName() const {
  return LogPath.empty() ? ChangeExtension(ExecutablePath, ".log") : LogPath;
}

void TRegistrator::OpenLog() {
  if (LogFile) return;
  const std::string name = LogName();
  // UTF-8 names: on Windows the program may sit in a folder with any name.
  LogFile = OpenFileUtf8(name, "ab");
  if (!LogFile) LogFile = OpenFileUtf8(name, "wb");
  if (!LogFile) {
    ReportLogTrouble("cannot be opened");
    return;
  }
  const std::tm tm = LocalTimeNow();
  std::string stamp = FormatDate(tm);
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) stamp += " " + FormatTime(tm);
  LogLine(codepage::Utf8ToAnsi("------ Запуск версия 2.1.38 ---- ") + stamp + " ----------------");
}

void TRegistrator::CloseLog() {
  if (LogFile) std::fclose(LogFile);
  LogFile = nullptr;
}

void TRegistrator::LogLine(const std::string& ansiText) {
  if (!LogFile) return;
  const bool written = std::fwrite(ansiText.data(), 1, ansiText.size(), LogFile) == ansiText.size() &&
                       std::fwrite("\r\n", 1, 2, LogFile) == 2 && std::fflush(LogFile) == 0;
  if (!written) ReportLogTrouble("cannot be written");
}

// Called right after the failing call, while errno still holds its reason.
void TRegistrator::ReportLogTrouble(const std::string& what) {
  const int code = errno;
  if (!LogTrouble.empty()) return;
  LogTrouble = what + ": " + (code != 0 ? std::strerror(code) : "unknown reason");
  if (OnLogTrouble) OnLogTrouble(LogName(), LogTrouble);
}

void TRegistrator::LogTimed(const std::string& ansiText) { LogLine(FormatTime(LocalTimeNow()) + ansiText); }

// A request frame's password never reaches the log in the clear.
void TRegistrator::LogSent(const std::string& bytes) {
  std::string shown = bytes;
  if (!CPassword.empty() && shown.size() > CPassword.size() && shown[0] == sSTX &&
      shown.compare(1, CPassword.size(), CPassword) == 0) {
    shown.replace(1, CPassword.size(), "****");
  }
  LogTimed("->" + shown);
}

void RegistStartup() {
  CurrID = 0x20;
  CPassword = kDefaultPassword;
  Registrator = std::make_unique<TRegistrator>();
  CP866Output = true;
  for (int i = 0; i < ErrorCount; ++i) Errors[i] = {ErrorsPrim[i].ErrNo, ErrorsPrim[i].Desc};
}

void RegistShutdown() {
  Registrator.reset();
  for (auto& row : Errors) row.Desc.clear();
}
