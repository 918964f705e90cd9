// Network transports on Windows through Windows Sockets.
#include "NetSystem.h"

#include <mstcpip.h>
#include <windows.h>

#include <algorithm>

#include "Platform.h"

namespace netio {

namespace {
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
  if (LastErrorWasRefused()) return RecvStatus::Refused;
  return WSAGetLastError() == WSAETIMEDOUT ? RecvStatus::TimedOut : RecvStatus::Failed;
}

constexpr int32_t kPollMs = static_cast<int32_t>(kStopPoll.count());

// Waits up to ms for a non-blocking connect to finish, in slices when there
// is a stop to ask; WSAGetLastError tells why not.
bool FinishConnect(SOCKET s, int32_t ms, const TStopCheck& stop) {
  fd_set writable, failed;
  int32_t left = ms;
  while (true) {
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const int32_t slice = stop ? std::min(left, kPollMs) : left;
    timeval tv {};
    tv.tv_sec = slice / 1000;
    tv.tv_usec = (slice % 1000) * 1000;
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    if (ready < 0) return false;
    if (ready > 0) break;
    left -= slice;
    if (StopAsked(stop)) {
      WSASetLastError(WSAEINTR);
      return false;
    }
    if (left <= 0) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
  }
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

bool LastErrorWasTimeout() { return WSAGetLastError() == WSAETIMEDOUT; }
// Windows reports a datagram's "port unreachable" as a reset connection.
bool LastErrorWasRefused() {
  const int code = WSAGetLastError();
  return code == WSAECONNRESET || code == WSAECONNREFUSED;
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

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) closesocket(Sock(s));
}

bool SetSendTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetRecvTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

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

RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count) {
  return Classify(recv(Sock(s), reinterpret_cast<char*>(data), len, 0), count);
}

bool ConnectTo(SocketHandle s, const TSockAddr& to, int32_t timeoutMs, const TStopCheck& stop) {
  const sockaddr_storage sa = Storage(to);
  const auto* target = reinterpret_cast<const sockaddr*>(&sa);
  if (timeoutMs <= 0) return connect(Sock(s), target, to.Len) == 0;
  u_long on = 1, off = 0;
  if (ioctlsocket(Sock(s), FIONBIO, &on) != 0) return false;
  bool ok = connect(Sock(s), target, to.Len) == 0;
  if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) ok = FinishConnect(Sock(s), timeoutMs, stop);
  const int why = WSAGetLastError();
  ioctlsocket(Sock(s), FIONBIO, &off);
  WSASetLastError(why);
  return ok;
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
