// Peers for the POSIX tests: a pseudo-terminal in raw mode, and sockets on
// the loopback interface at ports the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

// A pseudo-terminal pair in raw mode; path is the name of the end the link
// opens. False when none could be made.
inline bool OpenRawPty(int& master, int& slave, std::string& path) {
  char name[256];
  termios raw {};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
  path = name;
  return true;
}

// A socket of the given type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1
// at a port the system picks, which port is set to; -1 (and port 0) when
// it could not be made.
inline int BoundLoopbackSocket(int type, int& port) {
  port = 0;
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nothing held a moment ago; 0 when none was had.
inline int FreeLoopbackPort(int type = SOCK_STREAM) {
  int port = 0;
  const int fd = BoundLoopbackSocket(type, port);
  if (fd >= 0) close(fd);
  return port;
}
