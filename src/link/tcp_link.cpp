// The TCP line over the socket seam: one connection to the device, made
// again after it broke, for as long as the reconnection budget allows.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "NetSocket.h"
#include "Protocol.h"
#include "Transport.h"

namespace {

using namespace std::chrono_literals;

// A send never blocks for longer; a connection attempt is bounded by it too.
constexpr int32_t kSendTimeoutMs = 1000;
constexpr auto kFirstBackOff = kFirstReopenPause;
constexpr auto kLongestBackOff = kLongestReopenPause;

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
    Lost.reset();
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

  void SetTimeouts(int32_t, int32_t, int32_t rConst, int32_t, int32_t) override {
    RecvTimeout = rConst;
    if (Socket != netio::kNoSocket) netio::SetRecvTimeout(Socket, rConst);
  }

  // A connection the peer closed or the system gave up on is made again to
  // the same address, with a growing pause between attempts, until the
  // budget counted from the loss is spent; what the old one still held is
  // dropped. Once the budget is spent, each call makes one attempt more, so
  // that a server gone for good ends the run quickly. A connection that
  // merely timed out is kept: the device may only be slow, and a server with
  // one client slot might not yet have seen the old connection go. The
  // configuration's stop check ends the attempts and the pauses at once.
  bool Reconnect() override {
    if (!Broken || Peer.Len == 0) return false;
    Drop();
    if (!Lost) {
      Lost.emplace(*Clock, std::chrono::seconds(std::max(Config.ReconnectTimeout, 0)));
      Tell(TConnectionStep::Lost, Why);
    }
    auto pause = std::chrono::duration_cast<TClock::Duration>(kFirstBackOff);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Lost->Left()).count();
      const int32_t limit = static_cast<int32_t>(std::clamp<long long>(left, 100, kSendTimeoutMs));
      if (Connect(Peer, limit)) {
        Lost.reset();
        Tell(TConnectionStep::Made, "");
        return true;
      }
      const std::string why = ConnectFailure(limit);
      Drop();
      Tell(TConnectionStep::AttemptFailed, why);
      if (Stopped()) return GiveUp();
      if (Lost->Expired()) {
        Why = "the connection could not be made again within " + std::to_string(Config.ReconnectTimeout) +
              " s (ReconnectTimeout): " + why;
        return GiveUp();
      }
      if (!PauseUnlessStopped(*Clock, std::min(pause, Lost->Left()), Config.Stop) && Stopped()) return GiveUp();
      pause = std::min(pause * 2, std::chrono::duration_cast<TClock::Duration>(kLongestBackOff));
    }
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

  void Tell(TConnectionStep step, const std::string& reason) const {
    if (Config.OnConnectionStep) Config.OnConnectionStep(step, reason);
  }

  bool GiveUp() {
    Tell(TConnectionStep::GaveUp, Why);
    return false;
  }

  // The operator asked the run to stop: the reconnection gives up, and says so.
  bool Stopped() {
    if (!Config.Stop || Config.Stop() == 0) return false;
    Why = "the connection was not made again: the run was asked to stop";
    return true;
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
  std::optional<TDeadline> Lost;  // the end of the budget, from the first failed attempt on
  bool Broken = true;     // the connection has ended or never was
  bool Closed = false;    // the peer ended it
  std::string Error;
  std::string Why;        // how the connection ended, for the operator
  std::string Heard;      // the last bytes received since the last send
  TReadBuffer<512> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateTcpLine() { return std::make_unique<TTcpLine>(); }
