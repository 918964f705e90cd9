/*
 * Serves one Device over a pseudo-terminal, a TCP socket or a UDP socket, from a single thread
 * that waits in ppoll. Bytes read are fed to a Session, which holds the answers as timed pieces;
 * the loop takes each piece when it is due and either queues it for the stream or sends it as a
 * datagram. The Start functions open and configure the descriptors before they launch the thread,
 * so setup errors reach the caller as exceptions. From then until the join, the session, the
 * connection and the output queue belong to the serving thread, and Stop reaches it only through a
 * pipe.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine.h"
#include "regemu.h"

namespace regemu {

using namespace detail;

namespace {

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void Throw(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) Throw("fcntl");
}

// Every input, output and local translation off: ETX, NAK, XON/XOFF and CR
// must reach the other side as plain bytes.
void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) < 0) Throw("tcgetattr");
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) < 0) Throw("tcsetattr");
}

// A dotted IPv4 address or an IPv6 address ("::1").
sockaddr_storage LoopbackAddr(const std::string& addr, int port, socklen_t* len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v4;
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v6;
  } else {
    // inet_pton returns 0 for malformed text without setting errno, so the code that Throw reports
    // is set here.
    errno = EINVAL;
    Throw("bad IP address");
  }
  return ss;
}

int PortOf(const sockaddr_storage& ss) {
  return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(ss).sin6_port
                                        : reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

// Resetting the caller's variable makes a second call harmless: it cannot close an unrelated
// descriptor that was given the same number since.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

struct Server::Impl {
  Impl(Device& d, Transport t) : dev(d), transport(t) {}
  ~Impl() {
    // The thread polls these descriptors, so it must be joined before they are closed. When a
    // Start function throws halfway, no thread exists and this destructor still closes whatever
    // was opened.
    StopThread();
    for (int* fd : {&master, &slaveKeep, &listenFd, &conn, &udp, &wake[0], &wake[1]}) CloseFd(*fd);
  }

  Device& dev;
  Transport transport;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex stopMu;
  int master = -1, slaveKeep = -1;
  std::string slavePath;
  int listenFd = -1, conn = -1;
  int udp = -1;
  // The sender of the latest datagram; UDP replies go there, and until one has arrived they are
  // discarded.
  sockaddr_storage peer{};
  socklen_t peerLen = 0;
  bool havePeer = false;
  int port = 0;
  std::string out;  // stream transports: bytes not yet written
  // TCP has one per connection and null in between; the other transports keep a single one from
  // Start on.
  std::unique_ptr<Session> session;

  void Start() {
    if (pipe(wake) < 0) Throw("pipe");
    SetNonBlocking(wake[0]);
    if (transport != Transport::Tcp) session = std::make_unique<Session>(dev, transport);
    thread = std::thread([this] { Loop(); });
  }

  // The lock lets several threads call this at once: the first one joins, and the others then find
  // nothing joinable.
  void StopThread() {
    std::lock_guard l(stopMu);
    if (!thread.joinable()) return;
    char c = 1;
    while (write(wake[1], &c, 1) < 0 && errno == EINTR) {
    }
    thread.join();
  }

  int IoFd() const {
    switch (transport) {
      case Transport::Pty: return master;
      // One host at a time: while a connection is open the listening socket is not polled, so
      // another host stays in the backlog until the connection is dropped.
      case Transport::Tcp: return conn >= 0 ? conn : listenFd;
      case Transport::Udp: return udp;
    }
    return -1;
  }

  // Queue and session go with the connection, so the next host gets neither leftover bytes nor
  // pending pieces of the previous one.
  void DropConnection() {
    CloseFd(conn);
    out.clear();
    session.reset();
  }

  void Deliver(const Piece& pc) {
    if (pc.close) {
      if (transport == Transport::Tcp) DropConnection();
      return;
    }
    if (transport == Transport::Udp) {
      // One piece, one datagram: a split reply arrives as several.
      if (havePeer)
        sendto(udp, pc.bytes.data(), pc.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer), peerLen);
      return;
    }
    // A host that stops reading must not make us hoard output forever.
    if (out.size() < (1u << 16)) out += pc.bytes;
  }

  // Writes until the queue is empty or the descriptor takes no more. What remains stays queued,
  // and Loop then asks for POLLOUT to come back here.
  void Flush() {
    int fd = transport == Transport::Pty ? master : conn;
    while (!out.empty() && fd >= 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that could end the whole process.
      ssize_t n = transport == Transport::Tcp ? send(fd, out.data(), out.size(), MSG_NOSIGNAL)
                                              : write(fd, out.data(), out.size());
      if (n > 0) {
        // A write may be partial: if 4 of 10 bytes are taken, the other 6 move to the front for
        // the next attempt.
        out.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && transport == Transport::Tcp) DropConnection();
        return;
      }
    }
  }

  void OnReadable() {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so such a datagram is not cut
    // short.
    char buf[65536];
    if (transport == Transport::Tcp && conn < 0) {
      int c = accept(listenFd, nullptr, nullptr);
      if (c < 0) return;
      conn = c;
      SetNonBlocking(conn);
      session = std::make_unique<Session>(dev, transport);
      // Data the host has already sent is picked up in the next round, when IoFd returns the new
      // connection.
      return;
    }
    if (transport == Transport::Udp) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      peer = from;
      peerLen = len;
      havePeer = true;
      session->Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now());
      return;
    }
    int fd = IoFd();
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // On TCP a read of 0 means the host closed its end; EAGAIN and EINTR leave the connection
      // open.
      session->Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now());
    } else if (transport == Transport::Tcp && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
      DropConnection();
    }
  }

  void Loop() {
#ifdef __linux__
    // The default 50 us of timer slack would be added to every paced reply.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    for (;;) {
      // One time stamp serves the whole drain; a piece that falls due meanwhile gets a zero wait
      // below and goes out in the next round.
      auto now = Clock::now();
      Piece pc;
      while (session && session->PopDue(now, pc)) Deliver(pc);
      Flush();

      pollfd fds[2] = {{wake[0], POLLIN, 0}, {IoFd(), POLLIN, 0}};
      if (!out.empty()) fds[1].events |= POLLOUT;
      // Wake at the due time itself: a time-out rounded up to whole
      // milliseconds would add half a millisecond to every paced exchange.
      timespec timeout{};
      // Left null when nothing is scheduled, which makes ppoll wait until a descriptor has an
      // event.
      timespec* wait = nullptr;
      if (session) {
        if (auto due = session->NextDue()) {
          auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*due - Clock::now()).count();
          // An overdue piece gives 0 rather than a negative time, which ppoll would reject. A wait
          // above 60 s is cut to 60 s, and the next round computes the rest. For 1.5 s the split
          // below is 1 s and 500000000 ns.
          ns = std::clamp<long long>(ns, 0, 60'000'000'000LL);
          timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
          timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
          wait = &timeout;
        }
      }
      int r = ppoll(fds, 2, wait, nullptr);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The byte in the pipe is not read, since any event here ends the thread; output still
      // queued is not sent.
      if (fds[0].revents) return;
      // POLLOUT needs no branch, because Flush runs at the top of the next round. Hang-ups and
      // errors go to OnReadable, where the read reports them.
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) OnReadable();
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

void Server::Stop() { impl_->StopThread(); }

std::string Server::SlavePath() const { return impl_->slavePath; }

int Server::Port() const { return impl_->port; }

std::unique_ptr<Server> Server::StartPty(Device& d) {
  auto impl = std::make_unique<Impl>(d, Transport::Pty);
  // Close-on-exec, both ends: a program the host process starts must not
  // keep the terminal alive after the emulator lets it go (an adapter
  // pulled out in a test hangs up the host's end).
  impl->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (impl->master < 0) Throw("posix_openpt");
  if (grantpt(impl->master) < 0 || unlockpt(impl->master) < 0) Throw("grantpt/unlockpt");
  {
    // ptsname hands out a static buffer.
    static std::mutex m;
    std::lock_guard l(m);
    const char* p = ptsname(impl->master);
    if (!p) Throw("ptsname");
    impl->slavePath = p;
  }
  // Holding the slave open keeps the master readable when the host closes
  // its end, instead of hanging up.
  impl->slaveKeep = open(impl->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (impl->slaveKeep < 0) Throw("open pty slave");
  MakeRaw(impl->slaveKeep);
  MakeRaw(impl->master);
  SetNonBlocking(impl->master);
  impl->Start();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

namespace {

int BindSocket(int type, const std::string& addr, int port, int* boundPort) {
  socklen_t saLen = 0;
  sockaddr_storage sa = LoopbackAddr(addr, port, &saLen);
  int fd = socket(sa.ss_family, type, 0);
  if (fd < 0) Throw("socket");
  int one = 1;
  // Allows binding a port again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) < 0) {
    // close may overwrite errno, so the code from bind is kept for Throw.
    int e = errno;
    close(fd);
    errno = e;
    Throw("bind");
  }
  socklen_t len = sizeof sa;
  // With port 0 the system picks a free port, so the real number has to be read back from the
  // socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *boundPort = PortOf(sa);
  return fd;
}

}  // namespace

std::unique_ptr<Server> Server::StartTcp(Device& d, const std::string& addr, int port) {
  auto impl = std::make_unique<Impl>(d, Transport::Tcp);
  impl->listenFd = BindSocket(SOCK_STREAM, addr, port, &impl->port);
  if (listen(impl->listenFd, 4) < 0) Throw("listen");
  // A waiting connection may vanish between poll and accept; accept then returns an error instead
  // of blocking the serving thread.
  SetNonBlocking(impl->listenFd);
  impl->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::unique_ptr<Server> Server::StartUdp(Device& d, const std::string& addr, int port) {
  auto impl = std::make_unique<Impl>(d, Transport::Udp);
  impl->udp = BindSocket(SOCK_DGRAM, addr, port, &impl->port);
  SetNonBlocking(impl->udp);
  impl->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace regemu
