// The network transports' platform seam: BSD sockets on POSIX, Windows
// Sockets on Windows. The IPv4 calls take addresses and ports in host byte
// order; the TSockAddr calls carry any family the resolver gives. What is
// the same on both (addresses, the resolver, SameHost) is NetAddress.cpp;
// the socket calls are socket_posix.cpp and socket_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Deadline.h"

namespace netio {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Start and end the use of the socket library (Windows Sockets 1.1 on
// Windows; nothing to do on POSIX). Calls pair up as the caller makes them.
void Startup();
void Cleanup();

void CloseSocket(SocketHandle s);
bool SetSendTimeout(SocketHandle s, int32_t ms);
bool SetRecvTimeout(SocketHandle s, int32_t ms);

// Dotted-decimal IPv4 text only, no name lookup.
bool ParseIPv4(const std::string& text, uint32_t& addr);

// A socket address of any family, port included, as the system holds it.
struct TSockAddr {
  alignas(8) uint8_t Bytes[128] {};  // the size of the system's sockaddr_storage
  int Len = 0;
  int Family() const;  // the system's AF_ value, 0 when empty
};

// True when text is an address the system reads without a lookup in any
// of its forms ("127.1", "0x7f.0.0.1", "2130706433", "::1"): a host
// argument that is such a form but not a dotted quad names nothing.
bool IsNumericHost(const std::string& text);

// The addresses of host (a dotted IPv4 address, an IPv6 address without
// brackets, or a name for the system's resolver) at port, for a UDP or TCP
// socket, in the resolver's order of preference. A dotted quad is taken as
// it stands. False with the resolver's own words in reason.
bool Resolve(const std::string& host, uint16_t port, bool udp, std::vector<TSockAddr>& out, std::string& reason);
// The same host, whatever the ports: the family and the address bytes.
bool SameHost(const TSockAddr& a, const TSockAddr& b);

// A socket of the address's family.
SocketHandle OpenSocketFor(bool udp, const TSockAddr& to);
// Connects; a timeoutMs of 0 or less waits as long as the system does,
// otherwise the attempt is given up (false, time-out reason) after it, or
// as soon as stop says so (false, interruption reason), asked every
// kStopPoll.
bool ConnectTo(SocketHandle s, const TSockAddr& to, int32_t timeoutMs, const TStopCheck& stop = {});
// For a connected TCP socket that carries short requests and replies: our
// requests go out without waiting for the peer's acknowledgement (no Nagle),
// and the peer's data is acknowledged at once instead of after the delayed
// acknowledgement time-out, so that a server that writes a reply in pieces
// with Nagle on is not held back between its pieces. Best effort: false
// when the system refused a setting, and the link then works, only slower.
bool SetPromptExchange(SocketHandle s);
// Bytes sent, or -1.
int Send(SocketHandle s, const uint8_t* data, int len);

// Refused: the peer's system answered that nothing listens on the port
// (ICMP port unreachable), which a connected UDP socket reports.
enum class RecvStatus { Ok, TimedOut, Failed, Refused };
// Receives up to len bytes; count holds the bytes received when Ok (0 when
// the TCP peer closed the connection). On a TCP socket it keeps the
// acknowledgement immediate where the system needs that renewed.
RecvStatus Recv(SocketHandle s, uint8_t* data, int len, int& count);
// The operating system's words for the last failed socket call.
std::string LastErrorText();
// The last failed socket call ran out of time (a connect not accepted).
bool LastErrorWasTimeout();
// The last failed socket call met "port unreachable" (a connected UDP
// socket's send or receive after nothing listened).
bool LastErrorWasRefused();

// from is the datagram's source, of any family.
RecvStatus RecvFromAddr(SocketHandle s, uint8_t* data, int len, int& count, TSockAddr& from);

}  // namespace netio
