// Network transports on POSIX through BSD sockets.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
  if (errno == ECONNREFUSED) return RecvStatus::Refused;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? RecvStatus::TimedOut : RecvStatus::Failed;
}

// Milliseconds from now until end, rounded up, never negative.
int MsUntil(std::chrono::steady_clock::time_point end) {
  const auto left = end - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// poll on one socket for up to ms (-1: no limit), going on for the rest of
// the time when a signal (the operator's interruption) cuts it short.
int PollRest(int fd, short events, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  pollfd p {fd, events, 0};
  int r = 0;
  do r = poll(&p, 1, ms < 0 ? -1 : MsUntil(end));
  while (r < 0 && errno == EINTR);
  return r;
}

// The socket's receive time-out in milliseconds, 0 for none.
int RecvTimeoutMs(int fd) {
  timeval tv {};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return 0;
  return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

// A receive that a signal cut short goes on for the rest of the socket's
// receive time-out (a receive with a time-out is never restarted by the
// system): receive(flags) is the call, made again with MSG_DONTWAIT once
// poll has seen data. Time-outs end as the system's do, with EAGAIN.
template <class TReceive>
ssize_t ReceiveRest(int fd, std::chrono::steady_clock::time_point start, TReceive receive) {
  const int limit = RecvTimeoutMs(fd);
  const auto end = start + std::chrono::milliseconds(limit);
  while (true) {
    const int r = PollRest(fd, POLLIN, limit == 0 ? -1 : MsUntil(end));
    if (r == 0) errno = EAGAIN;
    if (r <= 0) return -1;
    const ssize_t n = receive(MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
  }
}

template <class TReceive>
ssize_t Receive(int fd, TReceive receive) {
  const auto start = std::chrono::steady_clock::now();
  const ssize_t n = receive(0);
  if (n >= 0 || errno != EINTR) return n;
  return ReceiveRest(fd, start, receive);
}

constexpr int kPollMs = static_cast<int>(kStopPoll.count());

// Waits up to ms for a non-blocking connect to finish, in slices when there
// is a stop to ask; errno tells why not.
bool FinishConnect(int fd, int32_t ms, const TStopCheck& stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  while (true) {
    int slice = ms < 0 ? -1 : MsUntil(end);
    if (stop) slice = slice < 0 ? kPollMs : std::min(slice, kPollMs);
    const int ready = PollRest(fd, POLLOUT, slice);
    if (ready < 0) return false;
    if (ready > 0) break;
    if (StopAsked(stop)) {
      errno = EINTR;
      return false;
    }
    if (ms >= 0 && MsUntil(end) == 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  errno = err;
  return err == 0;
}
}  // namespace

std::string LastErrorText() { return std::strerror(errno); }
bool LastErrorWasTimeout() { return errno == ETIMEDOUT; }
bool LastErrorWasRefused() { return errno == ECONNREFUSED; }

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
  ssize_t n = 0;
  do n = send(static_cast<int>(s), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count) {
  const int fd = static_cast<int>(s);
  const RecvStatus st =
      Classify(Receive(fd, [&](int flags) { return recv(fd, data, static_cast<std::size_t>(len), flags); }), count);
  // The rest of a reply may be waiting at the server for this very
  // acknowledgement (Nagle); a failure only costs time.
  if (st == RecvStatus::Ok && count > 0) AskQuickAck(s);
  return st;
}

bool ConnectTo(SocketHandle s, const TSockAddr& to, int32_t timeoutMs, const TStopCheck& stop) {
  const int fd = static_cast<int>(s);
  const sockaddr_storage sa = Storage(to);
  const auto* target = reinterpret_cast<const sockaddr*>(&sa);
  const auto len = static_cast<socklen_t>(to.Len);
  // A connect cut short by a signal goes on in the background.
  if (timeoutMs <= 0) return connect(fd, target, len) == 0 || (errno == EINTR && FinishConnect(fd, -1, stop));
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool ok = connect(fd, target, len) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EINTR)) ok = FinishConnect(fd, timeoutMs, stop);
  const int why = errno;
  fcntl(fd, F_SETFL, flags);
  errno = why;
  return ok;
}

RecvStatus RecvFromAddr(SocketHandle s, uint8_t* data, int len, int& count, TSockAddr& from) {
  sockaddr_storage sa {};
  socklen_t saLen = sizeof sa;
  const int fd = static_cast<int>(s);
  const RecvStatus st = Classify(Receive(fd,
                                         [&](int flags) {
                                           saLen = sizeof sa;
                                           return recvfrom(fd, data, static_cast<std::size_t>(len), flags,
                                                           reinterpret_cast<sockaddr*>(&sa), &saLen);
                                         }),
                                 count);
  from = st == RecvStatus::Ok ? FromStorage(&sa, saLen) : TSockAddr {};
  return st;
}

}  // namespace netio
