// Between the socket code every platform shares (NetAddress.cpp) and each
// platform's own (socket_posix.cpp, socket_win32.cpp): the system's socket
// declarations and the few calls one side makes of the other. Only these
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

#include <cstddef>
#include <string>

#include "NetSocket.h"

namespace netio {

// Shared: a TSockAddr as the system's structure, and back.
sockaddr_storage Storage(const TSockAddr& a);
TSockAddr FromStorage(const void* sa, std::size_t len);

// Each platform: a socket of the family (AF_INET, AF_INET6), kNoSocket on
// failure, and the resolver's words for a getaddrinfo result other than 0.
SocketHandle OpenSocketOf(int family, bool udp);
std::string ResolverErrorText(int rc);

}  // namespace netio
