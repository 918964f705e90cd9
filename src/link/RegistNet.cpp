// The link's network faces: opening a UDP, TCP or RFC 2217 line by host
// and port, and the port a network link was opened on.
#include "Regist.h"

bool TRegistrator::OpenNetwork(const std::string& AddrE, int32_t PortE, TLineKind kind, int32_t Baud, bool IsLog) {
  TLinkConfig config = Config();
  config.Port = TPortSpec {};
  config.Port.Valid = true;
  config.Port.Kind = kind;
  config.Port.Address = AddrE;
  config.Port.Port = PortE;
  config.Baud = Baud;
  config.Log = IsLog;
  return Open(config);
}

bool TRegistrator::OpenUDP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  return OpenNetwork(AddrE, PortE, TLineKind::Udp, 0, IsLog);
}

bool TRegistrator::OpenTCP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  return OpenNetwork(AddrE, PortE, TLineKind::Tcp, 0, IsLog);
}

bool TRegistrator::OpenRFC2217(const std::string& AddrE, int32_t PortE, int32_t Baud, bool IsLog) {
  return OpenNetwork(AddrE, PortE, TLineKind::Rfc2217, Baud, IsLog);
}

void TRegistrator::GetEthInfo(std::string& AddrE, int32_t& PortE) const {
  if (IsCOMPort) return;
  AddrE = EthAddr;
  PortE = EthPort;
}
