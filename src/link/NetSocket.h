// The network transports' platform seam: BSD sockets on POSIX, Windows
// Sockets on Windows. IPv4 only; addresses and ports in host byte order.
#pragma once

#include <cstdint>
#include <string>

namespace netio {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Start and end the use of the socket library (Windows Sockets 1.1 on
// Windows; nothing to do on POSIX). Calls pair up as the caller makes them.
void Startup();
void Cleanup();

SocketHandle OpenSocket(bool udp);  // kNoSocket on failure
void CloseSocket(SocketHandle s);
bool SetSendTimeout(SocketHandle s, int32_t ms);
bool SetRecvTimeout(SocketHandle s, int32_t ms);

// Dotted-decimal IPv4 text only, no name lookup.
bool ParseIPv4(const std::string& text, uint32_t& addr);

bool Connect(SocketHandle s, uint32_t addr, uint16_t port);
// For a connected TCP socket that carries short requests and replies: our
// requests go out without waiting for the peer's acknowledgement (no Nagle),
// and the peer's data is acknowledged at once instead of after the delayed
// acknowledgement time-out, so that a server that writes a reply in pieces
// with Nagle on is not held back between its pieces. Best effort: false
// when the system refused a setting, and the link then works, only slower.
bool SetPromptExchange(SocketHandle s);
// Bytes sent, or -1.
int Send(SocketHandle s, const uint8_t* data, int len);
int SendTo(SocketHandle s, const uint8_t* data, int len, uint32_t addr, uint16_t port);

enum class RecvStatus { Ok, TimedOut, Failed };
// Receives up to len bytes; count holds the bytes received when Ok (0 when
// the TCP peer closed the connection). On a TCP socket it keeps the
// acknowledgement immediate where the system needs that renewed.
RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count);
// The operating system's words for the last failed socket call.
std::string LastErrorText();

// fromAddr is the datagram's source.
RecvStatus RecvFrom(SocketHandle s, uint8_t* data, int len, int& count, uint32_t& fromAddr);

}  // namespace netio
