// The link's faces over IPv4: opening a UDP, TCP or RFC 2217 line, and the
// network forms of reading that callers may use directly.
#include <chrono>

#include "Regist.h"

namespace {
bool IsBlank(const std::string& s) { return TrimText(s).empty(); }
}  // namespace

void TRegistrator::SelectNetLine(TLineKind kind) {
  IsCOMPort = false;
  OpenWarning.clear();
  NetLine = TransportFactory(kind);
  Line = NetLine.get();
}

TLineOptions TRegistrator::NetOptions(const std::string& AddrE, int32_t PortE) const {
  TLineOptions options;
  options.Address = AddrE;
  options.Port = PortE;
  options.ReadTO = ReadTO;
  options.ReconnectMs = ReconnectTimeout * 1000;
  options.Clock = Clock;
  return options;
}

bool TRegistrator::OpenUDP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  if (CSocket() != netio::kNoSocket) return true;
  SelectNetLine(TLineKind::Udp);
  WaitACK = false;
  IsLogging = IsLog;
  IsShowMBox = true;
  if (IsBlank(AddrE)) return false;
  netio::Startup();
  if (!Line || !Line->Open(NetOptions(AddrE, PortE))) {
    OpenError = Line ? Line->ErrorText() : "no network support";
    Close();
    return false;
  }
  if (IsLogging) OpenLog();
  IsUDP = true;
  EthAddr = AddrE;
  EthPort = PortE;
  return true;
}

bool TRegistrator::OpenTCP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  return OpenStream(TLineKind::Tcp, NetOptions(AddrE, PortE), IsLog);
}

bool TRegistrator::OpenRFC2217(const std::string& AddrE, int32_t PortE, int32_t Baud, bool IsLog) {
  TLineOptions options = NetOptions(AddrE, PortE);
  options.Baud = Baud;
  return OpenStream(TLineKind::Rfc2217, options, IsLog);
}

bool TRegistrator::OpenStream(TLineKind kind, const TLineOptions& options, bool IsLog) {
  if (CSocket() != netio::kNoSocket) return true;
  SelectNetLine(kind);
  WaitACK = false;
  IsLogging = IsLog;
  IsShowMBox = true;
  netio::Startup();
  if (IsBlank(options.Address)) return false;
  if (!Line || !Line->Open(options)) {
    OpenError = Line ? Line->ErrorText() : "no network support";
    Close();
    return false;
  }
  OpenWarning = Line->OpenWarning();
  if (IsLogging) OpenLog();
  IsUDP = false;
  EthAddr = options.Address;
  EthPort = options.Port;
  Clock->Pause(std::chrono::milliseconds(300));
  return true;
}

void TRegistrator::GetEthInfo(std::string& AddrE, int32_t& PortE) const {
  if (IsCOMPort) return;
  AddrE = EthAddr;
  PortE = EthPort;
}

// Len bytes across as many datagrams as it takes; a receive that brings
// nothing gives 0, even after bytes of the same call were handed out.
int32_t TRegistrator::ReadUDP(uint8_t* Buff, int32_t Len) {
  if (Len <= 0) return Len;
  for (int32_t i = 0; i < Len; ++i) {
    if (!Line || Line->ReadByte(Buff[i]) != 1) return 0;
  }
  return Len;
}

// One receive of up to Len bytes (or what the last one left): the count,
// 0 on the receive time-out or a closed connection, -1 on other failures.
int32_t TRegistrator::ReadTCP(uint8_t* Buff, int32_t Len) {
  return Line ? Line->Read(Buff, Len) : -1;
}
