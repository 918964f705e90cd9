#include "PortName.h"

#include <cctype>

#include "NetSocket.h"
#include "Regist.h"

std::string WindowsPortName(const std::string& name) {
  return name.size() > 4 ? "\\\\.\\" + name : name;
}

#ifndef _WIN32
namespace {
// n when name is "COMn" with n >= 1 (case-insensitive), else 0.
int ComPortNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 7) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}
}  // namespace
#endif

std::string PlatformPortName(const std::string& name) {
#ifdef _WIN32
  return WindowsPortName(name);
#else
  std::string bare = name;
  if (bare.rfind("\\\\.\\", 0) == 0) bare = bare.substr(4);
  const int n = ComPortNumber(bare);
  return n > 0 ? "/dev/ttyS" + std::to_string(n - 1) : name;
#endif
}

namespace {

// The network schemes; a new one (another transport, host names) is a row
// here and a parser of its own below.
struct TScheme {
  const char* Prefix;
  TLineKind Kind;
};
constexpr TScheme kSchemes[] = {
    {"tcp://", TLineKind::Tcp},
    {"udp://", TLineKind::Udp},
    {"rfc2217://", TLineKind::Rfc2217},
};

// "A:P" with a dotted IPv4 address and a port of 1..65535.
bool ParseAddressAndPort(const std::string& rest, std::string& addr, int32_t& port) {
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  addr = rest.substr(0, colon);
  const std::string digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  uint32_t parsed = 0;
  return port >= 1 && port <= 65535 && netio::ParseIPv4(addr, parsed);
}

}  // namespace

TPortSpec ParsePort(const std::string& arg) {
  TPortSpec spec;
  for (const TScheme& scheme : kSchemes) {
    const std::string prefix = scheme.Prefix;
    if (arg.rfind(prefix, 0) != 0) continue;
    spec.Kind = scheme.Kind;
    spec.Valid = ParseAddressAndPort(arg.substr(prefix.size()), spec.Address, spec.Port);
    if (!spec.Valid) {
      spec.Error = "expected tcp://ADDR:PORT, udp://ADDR:PORT or rfc2217://ADDR:PORT with a dotted IPv4 address";
    }
    return spec;
  }
  spec.Valid = true;
  spec.Device = PlatformPortName(arg);
  return spec;
}

bool OpenPort(TRegistrator& link, const std::string& arg, int32_t baud, bool log) {
  const TPortSpec spec = ParsePort(arg);
  if (!spec.Valid) {
    link.OpenError = spec.Error;
    return false;
  }
  switch (spec.Kind) {
    case TLineKind::Serial: return link.Open(arg, baud, false, log);  // Open names the device itself
    case TLineKind::Udp: return link.OpenUDP(spec.Address, spec.Port, log);
    case TLineKind::Tcp: return link.OpenTCP(spec.Address, spec.Port, log);
    case TLineKind::Rfc2217: return link.OpenRFC2217(spec.Address, spec.Port, baud, log);
  }
  return false;
}
