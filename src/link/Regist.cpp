// The link object: lifecycle, the serial transport's byte operations and
// the session log.
#include "Regist.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "Platform.h"
#include "PortName.h"
#include "TextParse.h"

uint8_t CurrID = 0x20;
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

bool SameSettings(const TLinkConfig& a, const TLinkConfig& b) {
  return a.Port == b.Port && a.Baud == b.Baud && a.Cts == b.Cts && a.Password == b.Password && a.Cp866 == b.Cp866 &&
         a.ReadTO == b.ReadTO && a.AskTO == b.AskTO && a.ReconnectTimeout == b.ReconnectTimeout && a.Log == b.Log &&
         a.LogFile == b.LogFile;
}

bool TRegistrator::Open(const TLinkConfig& config) {
  if (LinkIsOpen()) {
    if (SameSettings(config, Config)) return true;
    OpenFailure = "the link is open with another configuration; it must be closed first";
    return false;
  }
  if (!config.Port.Valid) {
    OpenFailure = config.Port.Error;
    return false;
  }
  const TScheme& scheme = SchemeOf(config.Port.Scheme);
  Config = config;
  Config.OnConnectionStep = [this](TConnectionStep step, const std::string& reason) { LogConnection(step, reason); };
  WaitACK = false;
  IsLogging = config.Log;
  IsShowMBox = true;
  OpenNotice.clear();
  Lost = Unproven = false;
  if (scheme.Network) {
    netio::Startup();
    if (TrimText(config.Port.Address).empty()) {
      Line = TransportFactory(scheme);  // closed: its sends fail
      return false;
    }
  }
  Line = TransportFactory(scheme);
  if (!Line || !Line->Open(Config, *Clock)) {
    OpenFailure = Line ? Line->ErrorText() : std::string(scheme.Network ? "no network support" : "no serial port support");
    Close();
    return false;
  }
  OpenNotice = Line->OpenWarning();
  if (IsLogging) OpenLog();
  // A connection made, the device behind the server is given a moment.
  if (scheme.Stream) PauseUnlessStopped(*Clock, std::chrono::milliseconds(300), config.Stop);
  return true;
}

void TRegistrator::Close() {
  if (Line) Line->Close();
  if (IsCOMPort()) {
    Line.reset();
  } else {
    netio::Cleanup();
  }
  CloseLog();
}

uintptr_t TRegistrator::COMHnd() const {
  return IsCOMPort() && LinkIsOpen() ? static_cast<uintptr_t>(Line->Handle()) : kInvalidHandle;
}

netio::SocketHandle TRegistrator::CSocket() const {
  return !IsCOMPort() && LinkIsOpen() ? Line->Handle() : netio::kNoSocket;
}

void TRegistrator::GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const {
  if (!IsCOMPort()) return;
  PortC = Config.Port.Device;
  Baud = Config.Baud;
  IsCTS = Config.Cts;
  IsLog = Config.Log;
}

void TRegistrator::GetEthInfo(std::string& AddrE, int32_t& PortE) const {
  if (IsCOMPort()) return;
  AddrE = Config.Port.Address;
  PortE = Config.Port.Port;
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
  Trouble = Line->Trouble();
  if (Line->Reconnect()) {
    Lost = false;
    Unproven = true;  // counted once an answer comes over it
    return;
  }
  // A line that had nothing to mend stays open; one that could not be
  // mended is closed.
  if (!Line->IsOpen()) Lost = true;
  const std::string after = Line->Trouble();
  if (after != Trouble) Trouble = Trouble.empty() ? after : Trouble + "; " + after;
}

// Session log ------------------------------------------------------------

std::string TRegistrator::LogName() const {
  return Config.LogFile;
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
  // The header's version is the link's; a fault report needs the program's.
  if (!Config.Program.empty()) LogLine(codepage::Utf8ToAnsi("------ Программа " + Config.Program));
}

// A lost connection and every attempt to make it again, with the reason:
// the log is what a fault report carries.
void TRegistrator::LogConnection(TConnectionStep step, const std::string& reason) {
  if (!IsLogging) return;
  switch (step) {
    case TConnectionStep::Lost: LogTimed(codepage::Utf8ToAnsi("Связь потеряна: " + reason)); break;
    case TConnectionStep::AttemptFailed:
      LogTimed(codepage::Utf8ToAnsi("Попытка восстановить связь не удалась: " + reason));
      break;
    case TConnectionStep::Made: LogTimed(codepage::Utf8ToAnsi("Связь восстановлена")); break;
    case TConnectionStep::GaveUp: LogTimed(codepage::Utf8ToAnsi("Связь не восстановлена: " + reason)); break;
  }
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
  if (!LogFailure.empty()) return;
  LogFailure = what + ": " + (code != 0 ? std::strerror(code) : "unknown reason");
  if (OnLogTrouble) OnLogTrouble(LogName(), LogFailure);
}

void TRegistrator::LogTimed(const std::string& ansiText) { LogLine(FormatTime(LocalTimeNow()) + ansiText); }

// A request frame's password never reaches the log in the clear.
void TRegistrator::LogSent(const std::string& bytes) {
  const std::string& password = Config.Password;
  std::string shown = bytes;
  if (!password.empty() && shown.size() > password.size() && shown[0] == sSTX &&
      shown.compare(1, password.size(), password) == 0) {
    shown.replace(1, password.size(), "****");
  }
  LogTimed("->" + shown);
}

void RegistStartup() {
  CurrID = 0x20;
  Registrator = std::make_unique<TRegistrator>();
  for (int i = 0; i < ErrorCount; ++i) Errors[i] = {ErrorsPrim[i].ErrNo, ErrorsPrim[i].Desc};
}

void RegistShutdown() {
  Registrator.reset();
  for (auto& row : Errors) row.Desc.clear();
}
