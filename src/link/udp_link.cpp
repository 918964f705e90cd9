// The UDP line over the socket seam: requests go out as datagrams to the
// device's address, and answers are served byte by byte from the last
// datagram received.
#include "NetSocket.h"
#include "Transport.h"

namespace {

class TUdpLine final : public TTransport {
 public:
  ~TUdpLine() override { Close(); }

  bool Open(const TLineOptions& options) override {
    Close();
    Address = options.Address;
    Port = static_cast<uint16_t>(options.Port);
    Received.Clear();
    Socket = netio::OpenSocket(true);
    // A send never blocks for long; a positive receive time-out lets a
    // silent device be noticed. An invalid socket fails here too.
    if (!netio::SetSendTimeout(Socket, 1000) || !netio::SetRecvTimeout(Socket, options.ReadTO)) {
      Error = netio::LastErrorText();
      Close();
      return false;
    }
    return true;
  }

  // What the last datagram held stays to be served, as it was received.
  void Close() override {
    netio::CloseSocket(Socket);
    Socket = netio::kNoSocket;
  }

  bool IsOpen() const override { return Socket != netio::kNoSocket; }
  intptr_t Handle() const override { return Socket; }

  // The destination is parsed afresh for every datagram; an address that
  // does not parse makes the send fail.
  bool Write(const uint8_t* data, std::size_t len) override {
    uint32_t to = 0;
    if (!netio::ParseIPv4(Address, to)) return false;
    const int n = static_cast<int>(len);
    return netio::SendTo(Socket, data, n, to, Port) == n;
  }

  // Datagrams of at most 512 bytes; the first short one ends the send.
  // Nothing to send is a failure on this line.
  TBlockWrite WriteBlock(const uint8_t* data, std::size_t len) override {
    if (len == 0) return TBlockWrite::Failed;
    for (std::size_t offset = 0; offset < len; offset += 512) {
      if (!Write(data + offset, std::min<std::size_t>(512, len - offset))) return TBlockWrite::Abandoned;
    }
    return TBlockWrite::Sent;
  }

  // A failed receive, its time-out, a datagram from anyone but the device
  // and an empty datagram all deliver nothing.
  int Read(uint8_t* data, int len) override {
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      if (Socket == netio::kNoSocket) return 0;
      int count = 0;
      uint32_t from = 0;
      if (netio::RecvFrom(Socket, buffer, size, count, from) != netio::RecvStatus::Ok) return 0;
      uint32_t device = 0;
      if (!netio::ParseIPv4(Address, device) || from != device) return 0;
      return count;
    });
  }

  int Waiting() override { return -1; }

  void SetTimeouts(int32_t, int32_t, int32_t rConst, int32_t, int32_t) override {
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, rConst);
  }

  std::string ErrorText() const override { return Error; }

 private:
  netio::SocketHandle Socket = netio::kNoSocket;
  std::string Address;
  uint16_t Port = 0;
  std::string Error;
  TReadBuffer<5001> Received;  // one datagram
};

}  // namespace

std::unique_ptr<TTransport> CreateUdpLine() { return std::make_unique<TUdpLine>(); }
