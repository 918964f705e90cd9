// The link over IPv4: UDP datagrams or one TCP connection.
#include <chrono>
#include <thread>

#include "Regist.h"

namespace {
bool IsBlank(const std::string& s) { return TrimText(s).empty(); }
}  // namespace

bool TRegistrator::SetSocketTimeouts() {
  // A send never blocks for long; a positive receive time-out lets a silent
  // device be noticed.
  return netio::SetSendTimeout(CSocket, 1000) && netio::SetRecvTimeout(CSocket, ReadTO);
}

bool TRegistrator::OpenUDP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  if (CSocket != netio::kNoSocket) return true;
  IsCOMPort = false;
  WaitACK = false;
  IsLogging = IsLog;
  IsShowMBox = true;
  if (IsBlank(AddrE)) return false;
  netio::Startup();
  CSocket = netio::OpenSocket(true);
  SAddr.Family = 2;  // IPv4
  if (!SetSocketTimeouts()) {
    OpenError = netio::LastErrorText();
    Close();
    return false;
  }
  if (IsLogging) OpenLog();
  IsUDP = true;
  EthAddr = AddrE;
  EthPort = PortE;
  EthBSize = 0;
  EthBPos = 0;
  return true;
}

bool TRegistrator::OpenTCP(const std::string& AddrE, int32_t PortE, bool IsLog) {
  if (CSocket != netio::kNoSocket) return true;
  IsCOMPort = false;
  WaitACK = false;
  IsLogging = IsLog;
  IsShowMBox = true;
  netio::Startup();
  if (IsBlank(AddrE)) return false;
  CSocket = netio::OpenSocket(false);
  if (!SetSocketTimeouts()) {
    OpenError = netio::LastErrorText();
    Close();
    return false;
  }
  SAddr.Family = 2;
  SAddr.Port = static_cast<uint16_t>(PortE);
  SAddr.Addr = 0xFFFFFFFFu;  // what an unparsable address gives
  netio::ParseIPv4(AddrE, SAddr.Addr);
  if (!netio::Connect(CSocket, SAddr.Addr, SAddr.Port)) {
    OpenError = netio::LastErrorText();
    Close();
    return false;
  }
  // Only speed depends on it: a refusal leaves a working link.
  netio::SetPromptExchange(CSocket);
  if (IsLogging) OpenLog();
  IsUDP = false;
  EthAddr = AddrE;
  EthPort = PortE;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

void TRegistrator::GetEthInfo(std::string& AddrE, int32_t& PortE) const {
  if (IsCOMPort) return;
  AddrE = EthAddr;
  PortE = EthPort;
}

bool TRegistrator::SendNetwork(const uint8_t* data, int32_t len) {
  if (!IsUDP) return netio::Send(CSocket, data, len) == len;
  // The destination is parsed afresh for every datagram; an address that
  // does not parse makes the send fail.
  SAddr.Port = static_cast<uint16_t>(EthPort);
  if (!netio::ParseIPv4(EthAddr, SAddr.Addr)) return false;
  return netio::SendTo(CSocket, data, len, SAddr.Addr, SAddr.Port) == len;
}

int32_t TRegistrator::ReadUDP(uint8_t* Buff, int32_t Len) {
  if (Len <= 0) return Len;
  for (int32_t i = 0; i < Len; ++i) {
    if (EthBPos >= EthBSize) {
      EthBPos = 0;
      EthBSize = 0;
      if (CSocket == netio::kNoSocket) return 0;
      int count = 0;
      uint32_t from = 0;
      if (netio::RecvFrom(CSocket, EthBuff, sizeof EthBuff, count, from) != netio::RecvStatus::Ok) return 0;
      // A datagram from anyone but the device is not part of the answer.
      uint32_t device = 0;
      if (!netio::ParseIPv4(EthAddr, device) || from != device) return 0;
      // An empty datagram delivers nothing.
      if (count == 0) return 0;
      EthBSize = count;
    }
    Buff[i] = EthBuff[EthBPos++];
  }
  return Len;
}

int32_t TRegistrator::ReadTCP(uint8_t* Buff, int32_t Len) {
  if (CSocket == netio::kNoSocket) return -1;
  int count = 0;
  switch (netio::Recv(CSocket, Buff, Len, count)) {
    case netio::RecvStatus::Ok: return count;
    case netio::RecvStatus::TimedOut: return 0;
    default: return -1;
  }
}
