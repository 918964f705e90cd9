// The emulator's transports on Windows: TCP and UDP through Windows
// Sockets. The serving thread waits on one socket event and one stop event;
// a pseudo-terminal has no Windows counterpart.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine.h"
#include "regemu.h"

namespace regemu {

using namespace detail;

namespace {

[[noreturn]] void Throw(const char* what) {
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

void CloseSock(SOCKET& s) {
  if (s != INVALID_SOCKET) closesocket(s);
  s = INVALID_SOCKET;
}

// A dotted IPv4 address or an IPv6 address ("::1").
sockaddr_storage LoopbackAddr(const std::string& addr, int port, int* len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    *len = sizeof *v4;
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    *len = sizeof *v6;
  } else {
    WSASetLastError(WSAEINVAL);
    Throw("bad IP address");
  }
  return ss;
}

int PortOf(const sockaddr_storage& ss) {
  return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(ss).sin6_port
                                        : reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

// Whole milliseconds until due, rounded up so that a wait never ends early.
DWORD MillisecondsUntil(Clock::time_point due) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>((ns + 999'999) / 1'000'000, 0, 60'000));
}

}  // namespace

struct Server::Impl {
  Impl(Device& d, Transport t) : dev(d), transport(t) {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Impl() {
    StopThread();
    for (SOCKET* s : {&listenSock, &conn, &udp}) CloseSock(*s);
    if (ioEvent != WSA_INVALID_EVENT) WSACloseEvent(ioEvent);
    if (stopEvent) CloseHandle(stopEvent);
    if (started) WSACleanup();
  }

  Device& dev;
  Transport transport;
  bool started = false;
  WSAEVENT ioEvent = WSA_INVALID_EVENT;
  HANDLE stopEvent = nullptr;
  std::thread thread;
  std::mutex stopMu;
  SOCKET listenSock = INVALID_SOCKET, conn = INVALID_SOCKET, udp = INVALID_SOCKET;
  sockaddr_storage peer{};
  int peerLen = 0;
  bool havePeer = false;
  int port = 0;
  std::string out;  // TCP: bytes not yet sent
  std::unique_ptr<Session> session;

  void Start() {
    ioEvent = WSACreateEvent();
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ioEvent == WSA_INVALID_EVENT || !stopEvent) Throw("WSACreateEvent");
    if (transport == Transport::Udp) session = std::make_unique<Session>(dev, transport);
    thread = std::thread([this] { Loop(); });
  }

  void StopThread() {
    std::lock_guard l(stopMu);
    if (!thread.joinable()) return;
    SetEvent(stopEvent);
    thread.join();
  }

  SOCKET IoSocket() const {
    if (transport == Transport::Udp) return udp;
    return conn != INVALID_SOCKET ? conn : listenSock;
  }

  void DropConnection() {
    CloseSock(conn);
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
        sendto(udp, pc.bytes.data(), static_cast<int>(pc.bytes.size()), 0, reinterpret_cast<const sockaddr*>(&peer),
               peerLen);
      return;
    }
    // A host that stops reading must not make us hoard output forever.
    if (out.size() < (1u << 16)) out += pc.bytes;
  }

  void Flush() {
    while (!out.empty() && conn != INVALID_SOCKET) {
      const int n = send(conn, out.data(), static_cast<int>(out.size()), 0);
      if (n > 0) {
        out.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK) DropConnection();
      return;
    }
  }

  void Accept() {
    SOCKET c = accept(listenSock, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    conn = c;
    session = std::make_unique<Session>(dev, transport);
  }

  void OnReadable() {
    char buf[65536];
    if (transport == Transport::Tcp && conn == INVALID_SOCKET) return Accept();
    if (transport == Transport::Udp) {
      sockaddr_storage from{};
      int len = sizeof from;
      // A datagram refused by a host that went away comes back as an
      // error here: nothing to do but wait for the next request.
      const int n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      peer = from;
      peerLen = len;
      havePeer = true;
      session->Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now());
      return;
    }
    const int n = recv(conn, buf, sizeof buf, 0);
    if (n > 0) {
      session->Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now());
    } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      DropConnection();
    }
  }

  void Loop() {
    for (;;) {
      Piece pc;
      while (session && session->PopDue(Clock::now(), pc)) Deliver(pc);
      Flush();
      // The event is tied to the socket in use now: the listening one until
      // a connection comes, then the connection (which also makes it
      // non-blocking).
      const SOCKET s = IoSocket();
      long events = FD_READ | FD_CLOSE | (s == listenSock ? FD_ACCEPT : 0) | (out.empty() ? 0 : FD_WRITE);
      WSAEventSelect(s, ioEvent, events);
      DWORD wait = INFINITE;
      if (session) {
        if (auto due = session->NextDue()) wait = MillisecondsUntil(*due);
      }
      HANDLE handles[2] = {stopEvent, ioEvent};
      const DWORD r = WaitForMultipleObjects(2, handles, FALSE, wait);
      if (r == WAIT_OBJECT_0) return;
      if (r == WAIT_OBJECT_0 + 1) {
        WSANETWORKEVENTS ne{};
        WSAEnumNetworkEvents(s, ioEvent, &ne);
        if (ne.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_CLOSE)) OnReadable();
      } else if (r == WAIT_FAILED) {
        return;
      }
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

void Server::Stop() { impl_->StopThread(); }

std::string Server::SlavePath() const { return {}; }

int Server::Port() const { return impl_->port; }

std::unique_ptr<Server> Server::StartPty(Device&) {
  throw std::runtime_error("the pseudo-terminal is a POSIX feature; on Windows serve with --tcp or --udp");
}

namespace {

SOCKET BindSocket(int type, const std::string& addr, int port, int* boundPort) {
  int saLen = 0;
  sockaddr_storage sa = LoopbackAddr(addr, port, &saLen);
  SOCKET s = socket(sa.ss_family, type, 0);
  if (s == INVALID_SOCKET) Throw("socket");
  // No SO_REUSEADDR: on Windows it would let another program take the
  // same port at the same time.
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), saLen) == SOCKET_ERROR) {
    const int e = WSAGetLastError();
    closesocket(s);
    WSASetLastError(e);
    Throw("bind");
  }
  int len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  *boundPort = PortOf(sa);
  return s;
}

}  // namespace

std::unique_ptr<Server> Server::StartTcp(Device& d, const std::string& addr, int port) {
  auto impl = std::make_unique<Impl>(d, Transport::Tcp);
  impl->listenSock = BindSocket(SOCK_STREAM, addr, port, &impl->port);
  if (listen(impl->listenSock, 4) == SOCKET_ERROR) Throw("listen");
  impl->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::unique_ptr<Server> Server::StartUdp(Device& d, const std::string& addr, int port) {
  auto impl = std::make_unique<Impl>(d, Transport::Udp);
  impl->udp = BindSocket(SOCK_DGRAM, addr, port, &impl->port);
  impl->Start();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace regemu
