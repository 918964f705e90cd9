// The link object: lifecycle, the serial transport's byte operations and
// the session log.
#include "Regist.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "Platform.h"
#include "TextParse.h"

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

TLinkConfig TRegistrator::Config() const {
  TLinkConfig config;
  config.Port = Port;
  config.Baud = BaudRate;
  config.Cts = Is5Lines;
  config.Password = CPassword;
  config.ReadTO = ReadTO;
  config.AskTO = AskTO;
  config.ReconnectTimeout = ReconnectTimeout;
  config.Log = IsLogging;
  config.LogFile = LogPath;
  return config;
}

TLineOptions TRegistrator::LineOptions(const TLinkConfig& config) const {
  TLineOptions options;
  options.Device = config.Port.Device;
  options.Address = config.Port.Address;
  options.Port = config.Port.Port;
  options.Baud = config.Baud;
  options.Cts = config.Cts;
  options.ReadTO = config.ReadTO;
  options.ReconnectMs = config.ReconnectTimeout * 1000;
  options.Clock = Clock;
  return options;
}

bool TRegistrator::Open(const TLinkConfig& config) {
  if (!config.Port.Valid) {
    OpenError = config.Port.Error;
    return false;
  }
  const TScheme& scheme = SchemeOf(config.Port.Kind);
  // An open link of the same side (serial, network) stays as it is; one of
  // the other side is closed first.
  const bool open = LinkIsOpen();
  if (open && IsCOMPort != scheme.Network) return true;
  if (open) Close();
  // The frame layer reads the password and the read time-out from the
  // process-wide variables.
  CPassword = config.Password;
  ReadTO = config.ReadTO;
  AskTO = config.AskTO;
  ReconnectTimeout = config.ReconnectTimeout;
  LogPath = config.LogFile;
  IsCOMPort = !scheme.Network;
  WaitACK = false;
  IsLogging = config.Log;
  IsShowMBox = true;
  OpenWarning.clear();
  if (scheme.Network) {
    netio::Startup();
    if (TrimText(config.Port.Address).empty()) {
      Line = TransportFactory(config.Port.Kind);  // closed: its sends fail
      return false;
    }
  }
  Line = TransportFactory(config.Port.Kind);
  if (!Line || !Line->Open(LineOptions(config))) {
    OpenError = Line ? Line->ErrorText() : std::string(scheme.Network ? "no network support" : "no serial port support");
    Close();
    return false;
  }
  OpenWarning = Line->OpenWarning();
  Opened(config);
  // A connection made, the device behind the server is given a moment.
  if (scheme.Stream) Clock->Pause(std::chrono::milliseconds(300));
  return true;
}

void TRegistrator::Opened(const TLinkConfig& config) {
  if (IsLogging) OpenLog();
  Port = config.Port;
  if (IsCOMPort) {
    COMName = config.Port.Device;
    BaudRate = config.Baud;
    Is5Lines = config.Cts;
  } else {
    IsUDP = config.Port.Kind == TLineKind::Udp;
    EthAddr = config.Port.Address;
    EthPort = config.Port.Port;
    BaudRate = config.Baud;
  }
}

bool TRegistrator::Open(const std::string& PortC, int32_t Baud, bool IsCTS, bool IsLog) {
  TLinkConfig config = Config();
  config.Port = TPortSpec {};
  config.Port.Valid = true;
  config.Port.Device = PlatformPortName(PortC);
  config.Baud = Baud;
  config.Cts = IsCTS;
  config.Log = IsLog;
  return Open(config);
}

void TRegistrator::Close() {
  if (Line) Line->Close();
  if (IsCOMPort) {
    Line.reset();
  } else {
    netio::Cleanup();
  }
  CloseLog();
}

uintptr_t TRegistrator::COMHnd() const {
  return IsCOMPort && LinkIsOpen() ? static_cast<uintptr_t>(Line->Handle()) : kInvalidHandle;
}

netio::SocketHandle TRegistrator::CSocket() const {
  return !IsCOMPort && LinkIsOpen() ? Line->Handle() : netio::kNoSocket;
}

void TRegistrator::GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const {
  if (!IsCOMPort) return;
  PortC = COMName;
  Baud = BaudRate;
  IsCTS = Is5Lines;
  IsLog = IsLogging;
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
