// The TCP line over the socket seam: one connection to the device, made
// again after it broke.
#include <vector>

#include "NetSocket.h"
#include "Transport.h"

namespace {

// A send never blocks for longer; a reconnection is bounded by it too.
constexpr int32_t kSendTimeoutMs = 1000;

class TTcpLine final : public TTransport {
 public:
  ~TTcpLine() override { Close(); }

  // Tries the host's addresses in the resolver's order; the first that
  // takes the connection is the device's from then on.
  bool Open(const TLineOptions& options) override {
    Close();
    RecvTimeout = options.ReadTO;
    std::vector<netio::TSockAddr> addresses;
    if (!netio::Resolve(options.Address, static_cast<uint16_t>(options.Port), false, addresses, Error)) return false;
    for (const netio::TSockAddr& address : addresses) {
      if (Connect(address, 0)) {
        Peer = address;
        return true;
      }
      Error = netio::LastErrorText();
      Drop();
    }
    return false;
  }

  // The connection's bytes go with it.
  void Close() override {
    Drop();
    Peer = {};
  }

  bool IsOpen() const override { return Socket != netio::kNoSocket; }
  intptr_t Handle() const override { return Socket; }

  bool Write(const uint8_t* data, std::size_t len) override {
    const int n = static_cast<int>(len);
    const bool sent = netio::Send(Socket, data, n) == n;
    if (!sent) Broken = true;
    return sent;
  }

  // What is left after one answer is the next read's, as it would be in the
  // socket. A peer that closed the connection delivers nothing.
  int Read(uint8_t* data, int len) override {
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      if (Socket == netio::kNoSocket) return -1;
      int count = 0;
      switch (netio::Recv(Socket, buffer, size, count)) {
        case netio::RecvStatus::Ok:
          if (count == 0) Broken = true;  // the peer closed the connection
          return count;
        case netio::RecvStatus::TimedOut: return 0;
        default: Broken = true; return -1;
      }
    });
  }

  int Waiting() override { return -1; }

  void SetTimeouts(int32_t, int32_t, int32_t rConst, int32_t, int32_t) override {
    RecvTimeout = rConst;
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, rConst);
  }

  // A connection the peer closed or the system gave up on is made again to
  // the same address, in one attempt bounded by the send time-out; what the
  // old one still held is dropped. A connection that merely timed out is
  // kept: the device may only be slow, and a server with one client slot
  // might not yet have seen the old connection go. A failed attempt leaves
  // the line closed, so the next request fails to send and tries again.
  void Reconnect() override {
    if (!Broken || Peer.Len == 0) return;
    Drop();
    if (!Connect(Peer, kSendTimeoutMs)) {
      Error = netio::LastErrorText();
      Drop();
    }
  }

  std::string ErrorText() const override { return Error; }

 private:
  // A new socket of the address's family, connected; a timeoutMs of 0
  // waits as long as the system does.
  bool Connect(const netio::TSockAddr& to, int32_t timeoutMs) {
    Socket = netio::OpenSocketFor(false, to);
    // A positive receive time-out lets a silent device be noticed. An
    // invalid socket fails here too.
    if (!netio::SetSendTimeout(Socket, kSendTimeoutMs) || !netio::SetRecvTimeout(Socket, RecvTimeout)) return false;
    if (!netio::ConnectTo(Socket, to, timeoutMs)) return false;
    // Only speed depends on it: a refusal leaves a working line.
    netio::SetPromptExchange(Socket);
    Broken = false;
    return true;
  }

  void Drop() {
    netio::CloseSocket(Socket);
    Socket = netio::kNoSocket;
    Received.Clear();
    Broken = true;
  }

  netio::SocketHandle Socket = netio::kNoSocket;
  netio::TSockAddr Peer;  // where the connection goes, empty while closed
  int32_t RecvTimeout = 0;
  bool Broken = true;     // the connection has ended or never was
  std::string Error;
  TReadBuffer<512> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateTcpLine() { return std::make_unique<TTcpLine>(); }
