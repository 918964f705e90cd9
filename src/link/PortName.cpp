#include "PortName.h"

#include <algorithm>
#include <iterator>

#include "NetSocket.h"
#include "Transport.h"

// Each line's factory, defined in the line's own file: the rows below name
// them.
std::unique_ptr<TTransport> CreateSerialPort();  // serial_posix.cpp, serial_win32.cpp
std::unique_ptr<TTransport> CreateUdpLine();
std::unique_ptr<TTransport> CreateTcpLine();
// Telnet with RFC 2217's COM-PORT-OPTION over the given byte stream (a TCP
// line), which it opens.
std::unique_ptr<TTransport> CreateRfc2217Line(std::unique_ptr<TTransport> stream);

namespace {

constexpr const char* kNetworkLine = "a device behind a network bridge";

// Every kind of port, in the order the help and the messages name them;
// the serial port, without a prefix, is the last and takes what the others
// do not. Name, line, network, connection, help.
constexpr TScheme kSchemes[] = {
    {"tcp", CreateTcpLine, true, true, kNetworkLine},
    {"udp", CreateUdpLine, true, false, kNetworkLine},
    {"rfc2217", [] { return CreateRfc2217Line(CreateTcpLine()); }, true, true,
     "a serial-device server speaking RFC 2217"},
    {kSerialScheme, CreateSerialPort, false, false, ""},
};

// How the help and the messages write a network row's argument.
std::string FormOf(const TScheme& scheme) { return std::string(scheme.Name) + "://HOST:PORT"; }

constexpr const char* kHostForms = "a name, a dotted IPv4 address or an IPv6 address in brackets";

// A host name as the resolver takes it: letters, digits, '-', '_' and
// dots, not starting with a dot or '-'. Label lengths and the rest are the
// resolver's to judge, and it says why.
bool IsHostName(const std::string& host) {
  if (host.empty() || host[0] == '.' || host[0] == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

// The host part: "[IPv6]", a dotted IPv4 address, or a name. A numeric
// form the system would read as IPv4 without being a dotted quad ("127.1")
// is refused rather than guessed at.
bool ParseHost(const std::string& text, std::string& host) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return false;
    host = text.substr(1, text.size() - 2);
    return host.find(':') != std::string::npos && netio::IsNumericHost(host);
  }
  host = text;
  uint32_t v4 = 0;
  if (netio::ParseIPv4(host, v4)) return true;
  return IsHostName(host) && !netio::IsNumericHost(host);
}

// "HOST:PORT" with a port of 1..65535.
bool ParseAddressAndPort(const std::string& rest, std::string& addr, int32_t& port) {
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return port >= 1 && port <= 65535 && ParseHost(rest.substr(0, colon), addr);
}

}  // namespace

const TScheme& SchemeOf(const std::string& name) {
  for (const TScheme& scheme : kSchemes) {
    if (scheme.Name == name) return scheme;
  }
  return kSchemes[std::size(kSchemes) - 1];
}

TPortSpec ParsePort(const std::string& arg) {
  TPortSpec spec;
  for (const TScheme& scheme : kSchemes) {
    const std::string prefix = std::string(scheme.Name) + "://";
    if (!scheme.Network || arg.rfind(prefix, 0) != 0) continue;
    spec.Scheme = scheme.Name;
    spec.Valid = ParseAddressAndPort(arg.substr(prefix.size()), spec.Address, spec.Port);
    if (!spec.Valid) spec.Error = NetworkPortFormat();
    return spec;
  }
  spec.Valid = true;
  spec.Device = PlatformPortName(arg);
  return spec;
}

std::string NetworkPortFormat() {
  std::vector<std::string> forms;
  for (const TScheme& scheme : kSchemes) {
    if (scheme.Network) forms.push_back(FormOf(scheme));
  }
  std::string text = "expected ";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) text += i + 1 == forms.size() ? " or " : ", ";
    text += forms[i];
  }
  return text + ", HOST " + kHostForms + ", PORT 1 to 65535";
}

std::vector<std::string> NetworkPortHelp() {
  std::vector<std::string> lines;
  std::string forms;
  for (std::size_t i = 0; i < std::size(kSchemes); ++i) {
    const TScheme& scheme = kSchemes[i];
    if (!scheme.Network) continue;
    forms += (forms.empty() ? "" : ", ") + FormOf(scheme);
    const bool shared = i + 1 < std::size(kSchemes) && std::string(kSchemes[i + 1].Help) == scheme.Help;
    if (shared) continue;
    lines.push_back(forms + ": " + scheme.Help);
    if (lines.size() == 1) lines.push_back(std::string("  (HOST ") + kHostForms + ");");
    forms.clear();
  }
  return lines;
}
