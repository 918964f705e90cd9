// The UDP line over the socket seam: requests go out as datagrams to the
// device's address, and answers are served byte by byte from the last
// datagram received. The socket is connected to the device, so that the
// system's "port unreachable" answer reaches the link: nothing listening
// is told at the first exchange rather than after the answer wait.
#include <vector>

#include "NetSocket.h"
#include "Protocol.h"
#include "Transport.h"

namespace {

class TUdpLine final : public TTransport {
 public:
  ~TUdpLine() override { Close(); }

  bool Open(const TLinkConfig& config, TClock&) override {
    Close();
    Received.Clear();
    // A name is looked up once, here: the device's address is then fixed
    // for the link's life, as a dotted one is.
    std::vector<netio::TSockAddr> addresses;
    if (!netio::Resolve(config.Port.Address, static_cast<uint16_t>(config.Port.Port), true, addresses, Error)) return false;
    Device = addresses.front();
    Socket = netio::OpenSocketFor(true, Device);
    // A send never blocks for long; a positive receive time-out lets a
    // silent device be noticed. An invalid socket fails here too.
    if (!netio::SetSendTimeout(Socket, 1000) || !netio::SetRecvTimeout(Socket, config.ReadTO) ||
        !netio::ConnectTo(Socket, Device, 0)) {
      Error = netio::LastErrorText();
      Close();
      return false;
    }
    const std::string& host = config.Port.Address;
    Where = "udp://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
            std::to_string(static_cast<uint16_t>(config.Port.Port));
    Why.clear();
    return true;
  }

  // What the last datagram held stays to be served, as it was received.
  void Close() override {
    netio::CloseSocket(Socket);
    Socket = netio::kNoSocket;
  }

  bool IsOpen() const override { return Socket != netio::kNoSocket; }
  intptr_t Handle() const override { return Socket; }

  // Every datagram goes to the device's address.
  bool Write(const uint8_t* data, std::size_t len) override {
    const int n = static_cast<int>(len);
    Why.clear();
    const bool sent = netio::Send(Socket, data, n) == n;
    // The refusal of an earlier datagram may come back at this send.
    if (!sent && netio::LastErrorWasRefused()) Why = NothingAnswers();
    return sent;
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
  // and an empty datagram all deliver nothing. "Port unreachable" is a line
  // error: no answer will come.
  int Read(uint8_t* data, int len) override {
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      if (Socket == netio::kNoSocket) return 0;
      int count = 0;
      netio::TSockAddr from;
      const netio::RecvStatus status = netio::RecvFromAddr(Socket, buffer, size, count, from);
      if (status == netio::RecvStatus::Refused) {
        Why = NothingAnswers();
        return -1;
      }
      if (status != netio::RecvStatus::Ok) return 0;
      return netio::SameHost(from, Device) ? count : 0;
    });
  }

  int Waiting() override { return -1; }

  void SetReadTimeout(int32_t ms) override {
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, ms);
  }

  std::string ErrorText() const override { return Error; }
  int32_t FrameGapMs(int32_t baud, int32_t readMs) const override { return ::FrameGapMs(baud, true, readMs); }
  std::string Trouble() const override { return Why; }

 private:
  std::string NothingAnswers() const { return "nothing answers at " + Where + " (port unreachable)"; }

  netio::SocketHandle Socket = netio::kNoSocket;
  netio::TSockAddr Device;  // the device's address and port
  std::string Error;
  std::string Where;  // udp://host:port, for the operator
  std::string Why;    // the last send's or receive's trouble
  TReadBuffer<5001> Received;  // one datagram
};

}  // namespace

std::unique_ptr<TTransport> CreateUdpLine() { return std::make_unique<TUdpLine>(); }
