// The TCP line over the socket seam: one connection to the device.
#include "NetSocket.h"
#include "Transport.h"

namespace {

class TTcpLine final : public TTransport {
 public:
  ~TTcpLine() override { Close(); }

  bool Open(const TLineOptions& options) override {
    Close();
    Socket = netio::OpenSocket(false);
    // A send never blocks for long; a positive receive time-out lets a
    // silent device be noticed. An invalid socket fails here too.
    if (!netio::SetSendTimeout(Socket, 1000) || !netio::SetRecvTimeout(Socket, options.ReadTO)) return Fail();
    uint32_t addr = 0xFFFFFFFFu;  // what an unparsable address gives
    netio::ParseIPv4(options.Address, addr);
    if (!netio::Connect(Socket, addr, static_cast<uint16_t>(options.Port))) return Fail();
    // Only speed depends on it: a refusal leaves a working line.
    netio::SetPromptExchange(Socket);
    return true;
  }

  // The connection's bytes go with it.
  void Close() override {
    netio::CloseSocket(Socket);
    Socket = netio::kNoSocket;
    Received.Clear();
  }

  bool IsOpen() const override { return Socket != netio::kNoSocket; }
  intptr_t Handle() const override { return Socket; }

  bool Write(const uint8_t* data, std::size_t len) override {
    const int n = static_cast<int>(len);
    return netio::Send(Socket, data, n) == n;
  }

  // What is left after one answer is the next read's, as it would be in the
  // socket. A peer that closed the connection delivers nothing.
  int Read(uint8_t* data, int len) override {
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      if (Socket == netio::kNoSocket) return -1;
      int count = 0;
      switch (netio::Recv(Socket, buffer, size, count)) {
        case netio::RecvStatus::Ok: return count;
        case netio::RecvStatus::TimedOut: return 0;
        default: return -1;
      }
    });
  }

  int Waiting() override { return -1; }

  void SetTimeouts(int32_t, int32_t, int32_t rConst, int32_t, int32_t) override {
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, rConst);
  }

  std::string ErrorText() const override { return Error; }

 private:
  bool Fail() {
    Error = netio::LastErrorText();
    Close();
    return false;
  }

  netio::SocketHandle Socket = netio::kNoSocket;
  std::string Error;
  TReadBuffer<512> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateTcpLine() { return std::make_unique<TTcpLine>(); }
