// Network transports on POSIX through BSD sockets.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NetSystem.h"

namespace netio {

namespace {
bool SetTimeout(SocketHandle s, int option, int32_t ms) {
  timeval tv {};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return setsockopt(static_cast<int>(s), SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool SetIntOption(SocketHandle s, int level, int option, int value) {
  return setsockopt(static_cast<int>(s), level, option, &value, sizeof value) == 0;
}

// Linux acknowledges at once only until the next exchange of data in both
// directions puts the connection back into delayed acknowledgement, so the
// setting is renewed after every receive. Renewing it also sends an
// acknowledgement that is being held back. Other systems lack the option.
bool AskQuickAck(SocketHandle s) {
#ifdef TCP_QUICKACK
  return SetIntOption(s, IPPROTO_TCP, TCP_QUICKACK, 1);
#else
  (void)s;
  return true;
#endif
}

RecvStatus Classify(ssize_t n, int& count) {
  if (n >= 0) {
    count = static_cast<int>(n);
    return RecvStatus::Ok;
  }
  count = 0;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? RecvStatus::TimedOut : RecvStatus::Failed;
}
// Waits up to ms for a non-blocking connect to finish; errno tells why not.
bool FinishConnect(int fd, int32_t ms) {
  pollfd p {fd, POLLOUT, 0};
  const int ready = poll(&p, 1, ms);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  errno = err;
  return err == 0;
}
}  // namespace

std::string LastErrorText() { return std::strerror(errno); }
bool LastErrorWasTimeout() { return errno == ETIMEDOUT; }

void Startup() {}
void Cleanup() {}

std::string ResolverErrorText(int rc) { return rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc); }

SocketHandle OpenSocketOf(int family, bool udp) {
  const int s = udp ? socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                    : socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? kNoSocket : s;
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

bool SetSendTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetRecvTimeout(SocketHandle s, int32_t ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

bool SetPromptExchange(SocketHandle s) {
  const bool noDelay = SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
  return AskQuickAck(s) && noDelay;
}

int Send(SocketHandle s, const uint8_t* data, int len) {
  const ssize_t n = send(static_cast<int>(s), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int>(n);
}

RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count) {
  const RecvStatus st = Classify(recv(static_cast<int>(s), data, static_cast<std::size_t>(len), 0), count);
  // The rest of a reply may be waiting at the server for this very
  // acknowledgement (Nagle); a failure only costs time.
  if (st == RecvStatus::Ok && count > 0) AskQuickAck(s);
  return st;
}

bool ConnectTo(SocketHandle s, const TSockAddr& to, int32_t timeoutMs) {
  const int fd = static_cast<int>(s);
  const sockaddr_storage sa = Storage(to);
  const auto* target = reinterpret_cast<const sockaddr*>(&sa);
  const auto len = static_cast<socklen_t>(to.Len);
  if (timeoutMs <= 0) return connect(fd, target, len) == 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool ok = connect(fd, target, len) == 0;
  if (!ok && errno == EINPROGRESS) ok = FinishConnect(fd, timeoutMs);
  const int why = errno;
  fcntl(fd, F_SETFL, flags);
  errno = why;
  return ok;
}

int SendToAddr(SocketHandle s, const uint8_t* data, int len, const TSockAddr& to) {
  const sockaddr_storage sa = Storage(to);
  const ssize_t n = sendto(static_cast<int>(s), data, static_cast<std::size_t>(len), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&sa), static_cast<socklen_t>(to.Len));
  return n < 0 ? -1 : static_cast<int>(n);
}

RecvStatus RecvFromAddr(SocketHandle s, uint8_t* data, int len, int& count, TSockAddr& from) {
  sockaddr_storage sa {};
  socklen_t saLen = sizeof sa;
  const RecvStatus st = Classify(
      recvfrom(static_cast<int>(s), data, static_cast<std::size_t>(len), 0, reinterpret_cast<sockaddr*>(&sa), &saLen),
      count);
  from = st == RecvStatus::Ok ? FromStorage(&sa, saLen) : TSockAddr {};
  return st;
}

}  // namespace netio
