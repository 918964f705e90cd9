// The TCP line over the socket seam: one connection to the device, made
// again after it broke, for as long as the reconnection budget allows.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "NetSocket.h"
#include "PortReopen.h"
#include "Protocol.h"
#include "Transport.h"

namespace {

using namespace std::chrono_literals;

// A send never blocks for longer; a connection attempt is bounded by it too.
constexpr int32_t kSendTimeoutMs = 1000;

class TTcpLine final : public TTransport {
 public:
  ~TTcpLine() override { Close(); }

  // Tries the host's addresses in the resolver's order; the first that
  // takes the connection is the device's from then on.
  bool Open(const TLinkConfig& config, TClock& clock) override {
    Close();
    Config = config;
    RecvTimeout = config.ReadTO;
    Clock = &clock;
    std::vector<netio::TSockAddr> addresses;
    if (!netio::Resolve(config.Port.Address, static_cast<uint16_t>(config.Port.Port), false, addresses, Error)) return false;
    for (const netio::TSockAddr& address : addresses) {
      if (Connect(address, kSendTimeoutMs)) {
        Peer = address;
        return true;
      }
      Error = ConnectFailure(kSendTimeoutMs);
      Drop();
    }
    return false;
  }

  // The connection's bytes go with it.
  void Close() override {
    Drop();
    Peer = {};
    Reopening.Reset();
  }

  bool IsOpen() const override { return Socket != netio::kNoSocket; }
  intptr_t Handle() const override { return Socket; }

  bool Write(const uint8_t* data, std::size_t len) override {
    Heard.clear();
    const int n = static_cast<int>(len);
    const bool sent = netio::Send(Socket, data, n) == n;
    // On a closed line the reason it closed stays the one to tell.
    if (!sent && Socket != netio::kNoSocket) LoseConnection("the connection was lost (" + netio::LastErrorText() + ")");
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
          if (count == 0 && !Broken) {
            Closed = true;
            LoseConnection(PeerClosedText(Heard));
          }
          KeepHeard(Heard, buffer, count);
          return count;
        case netio::RecvStatus::TimedOut: return 0;
        default: LoseConnection("the connection was lost (" + netio::LastErrorText() + ")"); return -1;
      }
    });
  }

  int Waiting() override { return -1; }

  void SetReadTimeout(int32_t ms) override {
    RecvTimeout = ms;
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, ms);
  }

  // A connection the peer closed or the system gave up on is made again to
  // the same address (TReopening: the back-off, the budget counted from the
  // loss, the stop check); what the old one still held is dropped. A
  // connection that merely timed out is kept: the device may only be slow,
  // and a server with one client slot might not yet have seen the old
  // connection go. Each attempt waits for the acceptance no longer than
  // the budget has left, and at least 100 ms.
  bool Reconnect() override {
    if (!Broken || Peer.Len == 0) return false;
    Drop();
    const std::string lost = Why;
    return Reopening.Run(Config, *Clock, lost, [this](TClock::Duration left, std::string& failed) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      const int32_t limit = static_cast<int32_t>(std::clamp<long long>(ms, 100, kSendTimeoutMs));
      if (Connect(Peer, limit)) return true;
      failed = ConnectFailure(limit);
      Drop();
      return false;
    }, Why);
  }

  std::string ErrorText() const override { return Error; }
  int32_t FrameGapMs(int32_t baud, int32_t readMs) const override { return ::FrameGapMs(baud, true, readMs); }
  std::string Trouble() const override { return Why; }
  // Until the line is mended or given up: then the reason is the reconnection's.
  bool PeerClosed() const override { return Closed && Socket != netio::kNoSocket; }

 private:
  // A new socket of the address's family, connected within timeoutMs.
  bool Connect(const netio::TSockAddr& to, int32_t timeoutMs) {
    Socket = netio::OpenSocketFor(false, to);
    // A positive receive time-out lets a silent device be noticed. An
    // invalid socket fails here too.
    if (!netio::SetSendTimeout(Socket, kSendTimeoutMs) || !netio::SetRecvTimeout(Socket, RecvTimeout)) return false;
    if (!netio::ConnectTo(Socket, to, timeoutMs, Config.Stop)) return false;
    // Only speed depends on it: a refusal leaves a working line.
    netio::SetPromptExchange(Socket);
    Broken = false;
    Closed = false;
    Why.clear();
    Heard.clear();
    return true;
  }

  // Why the last connection attempt failed; right after it.
  static std::string ConnectFailure(int32_t timeoutMs) {
    if (netio::LastErrorWasTimeout()) {
      return "the connection was not accepted within " + std::to_string(timeoutMs) + " ms (timed out)";
    }
    return netio::LastErrorText();
  }

  // The first sign of the end is its reason: a send into a connection the
  // peer closed fails afterwards too.
  void LoseConnection(const std::string& why) {
    if (!Broken) Why = why;
    Broken = true;
  }

  void Drop() {
    netio::CloseSocket(Socket);
    Socket = netio::kNoSocket;
    Received.Clear();
    Broken = true;
  }

  netio::SocketHandle Socket = netio::kNoSocket;
  netio::TSockAddr Peer;  // where the connection goes, empty while closed
  TLinkConfig Config;     // what the line was opened with: the budget and the stop check
  int32_t RecvTimeout = 0;
  TClock* Clock = &SteadyClock();
  TReopening Reopening {kConnectionWords};
  bool Broken = true;     // the connection has ended or never was
  bool Closed = false;    // the peer ended it
  std::string Error;
  std::string Why;        // how the connection ended, for the operator
  std::string Heard;      // the last bytes received since the last send
  TReadBuffer<512> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateTcpLine() { return std::make_unique<TTcpLine>(); }
