// Between the socket code every platform shares (NetAddress.cpp) and each
// platform's own (socket_posix.cpp, socket_win32.cpp): the system's socket
// declarations and the calls the shared file makes of the platform's. Only these
// files include it, so that the rest of the link never sees the system's
// socket headers.
#pragma once

// Both systems declare the same calls and structures (getaddrinfo,
// sockaddr_storage, sockaddr_in6, htons), in different headers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "NetSocket.h"

namespace netio {

// Shared: a TSockAddr as the system's structure, and back. Here, so that
// the platform's calls do not call back into the shared file.
inline sockaddr_storage Storage(const TSockAddr& a) {
  sockaddr_storage ss {};
  std::memcpy(&ss, a.Bytes, std::min(sizeof ss, static_cast<std::size_t>(a.Len)));
  return ss;
}
inline TSockAddr FromStorage(const void* sa, std::size_t len) {
  TSockAddr a;
  a.Len = static_cast<int>(std::min(len, sizeof a.Bytes));
  std::memcpy(a.Bytes, sa, static_cast<std::size_t>(a.Len));
  return a;
}

// Each platform: a socket of the family (AF_INET, AF_INET6), kNoSocket on
// failure, and the resolver's words for a getaddrinfo result other than 0.
SocketHandle OpenSocketOf(int family, bool udp);
std::string ResolverErrorText(int rc);

}  // namespace netio
