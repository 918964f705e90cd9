// The socket code that is the same on every system: IPv4 text, socket
// addresses, the comparison of a reply's sender with the peer, and the name
// lookup. The socket calls themselves differ and live in socket_posix.cpp
// and socket_win32.cpp.
#include <algorithm>
#include <cstring>

#include "NetSystem.h"
#include "TextParse.h"

namespace netio {

namespace {
TSockAddr IPv4Address(uint32_t addr, uint16_t port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  return FromStorage(&sa, sizeof sa);
}

// One part of a dotted quad at text[i]: 1 to 3 digits, 0..255, no leading
// zero; i is left after it.
bool ReadQuadPart(const std::string& text, std::size_t& i, uint32_t& part) {
  const std::size_t start = i;
  part = 0;
  while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
    part = part * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  const std::size_t digits = i - start;
  return digits > 0 && part <= 255 && (digits == 1 || text[start] != '0');
}
}  // namespace

// Parsed here rather than by the system, whose readers differ: inet_addr
// also takes "1.2" and octal parts, and the form must be the same on every
// platform.
bool ParseIPv4(const std::string& text, uint32_t& addr) {
  uint32_t value = 0;
  std::size_t i = 0;
  for (int parts = 1;; ++parts) {
    uint32_t part = 0;
    if (!ReadQuadPart(text, i, part)) return false;
    value = value << 8 | part;
    if (parts == 4) break;
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
  if (i != text.size()) return false;
  addr = value;
  return true;
}

int TSockAddr::Family() const { return Len > 0 ? Storage(*this).ss_family : 0; }

// The library is started around the call (a no-op on POSIX): a port
// argument is checked before any link starts it.
bool IsNumericHost(const std::string& text) {
  Startup();
  addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const bool numeric = getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0;
  if (found) freeaddrinfo(found);
  Cleanup();
  return numeric;
}

bool Resolve(const std::string& host, uint16_t port, bool udp, std::vector<TSockAddr>& out, std::string& reason) {
  out.clear();
  if (TrimText(host).empty()) {
    reason = "no host name or address was given";
    return false;
  }
  uint32_t v4 = 0;
  if (ParseIPv4(host, v4)) {
    out.push_back(IPv4Address(v4, port));
    return true;
  }
  if (host.find(':') == std::string::npos && IsNumericHost(host)) {
    reason = "not a dotted decimal IPv4 address";
    return false;
  }
  addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    reason = ResolverErrorText(rc);
    return false;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) out.push_back(FromStorage(a->ai_addr, a->ai_addrlen));
  }
  freeaddrinfo(found);
  if (out.empty()) reason = "no IPv4 or IPv6 address";
  return !out.empty();
}

bool SameHost(const TSockAddr& a, const TSockAddr& b) {
  const sockaddr_storage x = Storage(a), y = Storage(b);
  if (x.ss_family != y.ss_family) return false;
  if (x.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(x).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(y).sin_addr.s_addr;
  }
  if (x.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(x).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(y).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

SocketHandle OpenSocketFor(bool udp, const TSockAddr& to) { return OpenSocketOf(to.Family(), udp); }

}  // namespace netio
