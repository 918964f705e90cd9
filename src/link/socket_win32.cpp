// Network transports on Windows through Windows Sockets.
#include "NetSystem.h"

#include <mstcpip.h>
#include <windows.h>

#include <cctype>

#include "Miscell.h"

namespace netio {

namespace {
sockaddr_in MakeAddress(uint32_t addr, uint16_t port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  return sa;
}

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

// Windows takes socket time-outs as a DWORD of milliseconds.
bool SetTimeout(SocketHandle s, int option, int32_t ms) {
  const DWORD value = ms < 0 ? 0 : static_cast<DWORD>(ms);
  return setsockopt(Sock(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

RecvStatus Classify(int n, int& count) {
  if (n != SOCKET_ERROR) {
    count = n;
    return RecvStatus::Ok;
  }
  count = 0;
  return WSAGetLastError() == WSAETIMEDOUT ? RecvStatus::TimedOut : RecvStatus::Failed;
}

// Four decimal parts 0..255 without leading zeros, as the POSIX side
// accepts them; inet_addr alone would also take "1.2" or octal parts.
bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}
// Waits up to ms for a non-blocking connect to finish; WSAGetLastError
// tells why not.
bool FinishConnect(SOCKET s, int32_t ms) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv {};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int ready = select(0, nullptr, &writable, &failed, &tv);
  if (ready == 0) WSASetLastError(WSAETIMEDOUT);
  if (ready <= 0) return false;
  if (FD_ISSET(s, &writable)) return true;
  int err = 0;
  int len = sizeof err;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  WSASetLastError(err != 0 ? err : WSAECONNREFUSED);
  return false;
}
}  // namespace

std::string LastErrorText() {
  return SystemErrorText(static_cast<unsigned long>(WSAGetLastError()), "socket error");
}

void Startup() {
  WSADATA data {};
  WSAStartup(MAKEWORD(1, 1), &data);  // a failure shows at the first socket call
}

void Cleanup() { WSACleanup(); }

std::string ResolverErrorText(int rc) {
  return SystemErrorText(static_cast<unsigned long>(rc), "name lookup failed");
}

SocketHandle OpenSocketOf(int family, bool udp) {
  const SOCKET s = udp ? socket(family, SOCK_DGRAM, IPPROTO_UDP) : socket(family, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

SocketHandle OpenSocket(bool udp) { return OpenSocketOf(AF_INET, udp); }

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) closesocket(Sock(s));
}

bool SetSendTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetRecvTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

bool ParseIPv4(const std::string& text, uint32_t& addr) {
  if (!IsDottedQuad(text)) return false;
  addr = ntohl(inet_addr(text.c_str()));
  return true;
}

bool Connect(SocketHandle s, uint32_t addr, uint16_t port) {
  const sockaddr_in sa = MakeAddress(addr, port);
  return connect(Sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// Windows has no per-receive quick acknowledgement; the nearest is to set
// the socket's acknowledgement frequency to every segment, once, which
// turns delayed acknowledgement off for the connection. Systems that do not
// know the control code refuse it and keep delaying (up to 200 ms).
bool SetPromptExchange(SocketHandle s) {
  const BOOL on = TRUE;
  const bool noDelay =
      setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
  TCP_ACK_FREQUENCY_PARAMETERS every {1};
  DWORD returned = 0;
  const bool ackEach = WSAIoctl(Sock(s), SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned,
                                nullptr, nullptr) == 0;
  return noDelay && ackEach;
}

int Send(SocketHandle s, const uint8_t* data, int len) {
  const int n = send(Sock(s), reinterpret_cast<const char*>(data), len, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int SendTo(SocketHandle s, const uint8_t* data, int len, uint32_t addr, uint16_t port) {
  const sockaddr_in sa = MakeAddress(addr, port);
  const int n = sendto(Sock(s), reinterpret_cast<const char*>(data), len, 0, reinterpret_cast<const sockaddr*>(&sa),
                       sizeof sa);
  return n == SOCKET_ERROR ? -1 : n;
}

RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count) {
  return Classify(recv(Sock(s), reinterpret_cast<char*>(data), len, 0), count);
}

RecvStatus RecvFrom(SocketHandle s, uint8_t* data, int len, int& count, uint32_t& fromAddr) {
  sockaddr_in from {};
  int fromLen = sizeof from;
  const RecvStatus st =
      Classify(recvfrom(Sock(s), reinterpret_cast<char*>(data), len, 0, reinterpret_cast<sockaddr*>(&from), &fromLen),
               count);
  fromAddr = ntohl(from.sin_addr.s_addr);
  return st;
}

bool ConnectTo(SocketHandle s, const TSockAddr& to, int32_t timeoutMs) {
  const sockaddr_storage sa = Storage(to);
  const auto* target = reinterpret_cast<const sockaddr*>(&sa);
  if (timeoutMs <= 0) return connect(Sock(s), target, to.Len) == 0;
  u_long on = 1, off = 0;
  if (ioctlsocket(Sock(s), FIONBIO, &on) != 0) return false;
  bool ok = connect(Sock(s), target, to.Len) == 0;
  if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) ok = FinishConnect(Sock(s), timeoutMs);
  const int why = WSAGetLastError();
  ioctlsocket(Sock(s), FIONBIO, &off);
  WSASetLastError(why);
  return ok;
}

int SendToAddr(SocketHandle s, const uint8_t* data, int len, const TSockAddr& to) {
  const sockaddr_storage sa = Storage(to);
  const int n = sendto(Sock(s), reinterpret_cast<const char*>(data), len, 0, reinterpret_cast<const sockaddr*>(&sa),
                       to.Len);
  return n == SOCKET_ERROR ? -1 : n;
}

RecvStatus RecvFromAddr(SocketHandle s, uint8_t* data, int len, int& count, TSockAddr& from) {
  sockaddr_storage sa {};
  int saLen = sizeof sa;
  const RecvStatus st =
      Classify(recvfrom(Sock(s), reinterpret_cast<char*>(data), len, 0, reinterpret_cast<sockaddr*>(&sa), &saLen),
               count);
  from = st == RecvStatus::Ok ? FromStorage(&sa, static_cast<std::size_t>(saLen)) : TSockAddr {};
  return st;
}

}  // namespace netio
