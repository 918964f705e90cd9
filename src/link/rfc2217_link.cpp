// The RFC 2217 line: a serial port behind a Telnet server that speaks the
// COM-PORT-OPTION, over a byte stream (the TCP line, so that addresses are
// handled in one place). Opening negotiates a transparent stream and sets
// the remote port; the data then goes through the Telnet codec.
#include <algorithm>
#include <chrono>
#include <vector>

#include "Telnet.h"
#include "Protocol.h"
#include "Transport.h"

namespace {

using namespace telnet;

// How long opening waits for each round of answers when the link has no
// read time-out of its own to lend.
constexpr int32_t kAnswerWaitMs = 1000;

// A setting of the remote port whose confirmation opening waits for.
struct TSetting {
  uint8_t Command;
  std::string Value;  // as asked, on the wire's byte order
  const char* Name;   // for the operator

  // SET-CONTROL answers the break and modem-line commands too: the answer
  // to the flow control is told from theirs by its value (0 to 3 for
  // outbound flow control, 13 and up for inbound), whatever order the
  // server answers in.
  bool AnsweredBy(const TComPortReply& reply) const {
    if (reply.Code != Command + kServerReply || reply.Value.empty()) return false;
    if (Command != SetControl) return true;
    const uint8_t v = static_cast<uint8_t>(reply.Value[0]);
    return v < 4 || v > 12;
  }

  // The answer's value in the field's width: a server may send a wider
  // field than the command has (sredird answers the baud rate in 8 bytes,
  // the rate in the first 4).
  std::string Answered(const TComPortReply& reply) const { return reply.Value.substr(0, Value.size()); }

  // The answer that confirms the setting, wherever it came; otherwise the
  // last answer to it; none when it was not answered.
  const TComPortReply* Answer(const std::vector<TComPortReply>& answers) const {
    const TComPortReply* last = nullptr;
    for (const TComPortReply& a : answers) {
      if (!AnsweredBy(a)) continue;
      if (Answered(a) == Value) return &a;
      last = &a;
    }
    return last;
  }
};

std::string BigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A value of an answer, as a number for the operator.
uint32_t ValueNumber(const std::string& value) {
  uint32_t n = 0;
  for (const char c : value) n = n << 8 | static_cast<uint8_t>(c);
  return n;
}

// The command line's baud rate, 8 data bits, no parity, one stop bit, no
// flow control: what the register speaks.
std::vector<TSetting> PortSettings(int32_t baud) {
  return {
      {SetBaudRate, BigEndian32(static_cast<uint32_t>(baud)), "the baud rate"},
      {SetDataSize, std::string(1, '\x08'), "the data size"},
      {SetParity, std::string(1, static_cast<char>(kParityNone)), "the parity"},
      {SetStopSize, std::string(1, static_cast<char>(kStopOne)), "the stop bits"},
      {SetControl, std::string(1, static_cast<char>(kNoFlowControl)), "the flow control"},
  };
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

class TRfc2217Line final : public TTransport {
 public:
  explicit TRfc2217Line(std::unique_ptr<TTransport> stream) : Stream(std::move(stream)) {}
  ~TRfc2217Line() override { Close(); }

  bool Open(const TLinkConfig& config, TClock& clock) override {
    Close();
    Config = config;
    Clock = &clock;
    ReadMs = config.ReadTO;
    Warning.clear();
    if (!Stream->Open(config, clock)) {
      Error = Stream->ErrorText();
      return false;
    }
    if (!StartSession()) {
      Close();
      return false;
    }
    return true;
  }

  void Close() override {
    Stream->Close();
    Received.Clear();
    Pending.clear();
  }

  // A new connection is a new Telnet session: the options and the port's
  // settings are negotiated again, and the server's buffer purged before
  // the next request.
  bool Reconnect() override {
    if (!Stream->Reconnect()) return false;
    Received.Clear();
    Pending.clear();
    const std::string warning = Warning;
    const bool ok = StartSession();
    Warning = warning;  // the operator heard it once, at the open
    // A negotiation the operator cut short leaves a session not to be used.
    return ok && !StopAsked(Config.Stop);
  }

  bool IsOpen() const override { return Stream->IsOpen(); }
  intptr_t Handle() const override { return Stream->Handle(); }

  // A purge asked for by the drain goes in the same write as the request.
  bool Write(const uint8_t* data, std::size_t len) override {
    Heard.clear();
    std::string out;
    out.swap(Pending);
    out += Session.Encode(data, len);
    return Send(out);
  }

  // One read of the stream usually brings one answer; a read that brings
  // only Telnet commands is followed by another, within the read time-out:
  // 0 means no data for that long, however many commands came meanwhile.
  int Read(uint8_t* data, int len) override {
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      const TDeadline ends(*Clock, std::chrono::milliseconds(ReadMs));
      while (true) {
        const int n = Stream->Read(buffer, size);
        if (n <= 0) {
          // An exchange that met silence or an error may leave the rest of
          // an answer at the server.
          PurgeDue = true;
          if (Stream->PeerClosed() && ClosedText.empty()) ClosedText = PeerClosedText(Heard);
          return n;
        }
        const int data = Session.Decode(buffer, n, buffer);
        AnswerServer();
        KeepHeard(Heard, buffer, data);
        if (data > 0) return data;
        if (ends.Expired()) return 0;
      }
    });
  }

  // What a serial line's drain empties is here in two places: the bytes
  // this line holds, which the drain takes, and the server's buffer of bytes
  // from the device, which the next write asks it to purge. The purge is
  // asked only when an exchange may have left bytes behind: the server
  // confirms it with a message of its own, a read more in the next answer.
  int Waiting() override {
    if (PurgeDue || Received.Held() > 0) {
      if (IsOpen() && Session.Ours(kComPort) == TOptionState::On) {
        Pending = TSession::ComPortCommand(PurgeData, kPurgeReceived);
      }
      PurgeDue = false;
    }
    return static_cast<int>(Received.Held());
  }

  void SetReadTimeout(int32_t ms) override {
    ReadMs = ms;
    Stream->SetReadTimeout(ms);
  }

  std::string ErrorText() const override { return Error; }
  std::string OpenWarning() const override { return Warning; }
  int32_t FrameGapMs(int32_t baud, int32_t readMs) const override { return ::FrameGapMs(baud, true, readMs); }
  // What the server said before closing is quoted from the data, without
  // the Telnet commands around it.
  std::string Trouble() const override {
    if (!Stream->PeerClosed()) return Stream->Trouble();
    return ClosedText.empty() ? PeerClosedText(Heard) : ClosedText;
  }
  bool PeerClosed() const override { return Stream->PeerClosed(); }

 private:
  // The Telnet session on a connection just made. False when the server
  // closed the connection meanwhile, with the reason in Error.
  bool StartSession() {
    Session = TSession {};
    Heard.clear();
    ClosedText.clear();
    const bool sent = Negotiate();
    Stream->SetReadTimeout(ReadMs);
    if (!sent || Stream->PeerClosed()) {
      Error = Stream->PeerClosed() ? PeerClosedText(Heard) + " while the Telnet options were negotiated"
                                   : "the Telnet negotiation could not be sent: " + Stream->Trouble();
      return false;
    }
    // Whatever the device sent before this connection is stale.
    PurgeDue = true;
    return true;
  }

  bool Send(const std::string& bytes) {
    return bytes.empty() || Stream->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // Answers to the server's option requests go at once; its COM-PORT
  // notifications (modem and line state) are of no use to the exchange.
  void AnswerServer() {
    Send(Session.TakeReplies());
    Session.TakeComPortReplies();
  }

  // Opens the Telnet side: options first, then the port's settings once
  // the server takes COM-PORT-OPTION. A server may leave any of it
  // unanswered, so every wait is bounded; what did not take is the warning.
  // False when a send failed.
  bool Negotiate() {
    TClock& clock = *Clock;
    const int32_t waitMs = Config.ReadTO > 0 ? Config.ReadTO : kAnswerWaitMs;
    const std::string settingsText = std::to_string(Config.Baud) + " 8N1 without flow control";
    if (!Send(Session.Requests())) return false;
    AwaitAnswers(clock, waitMs, [&] { return Session.Ours(kComPort) != TOptionState::Asked; });
    switch (Session.Ours(kComPort)) {
      case TOptionState::On: break;
      case TOptionState::Asked:
        Warning = "the server did not answer the COM-PORT option (RFC 2217) within " + std::to_string(waitMs) +
                  " ms: the remote port keeps the server's own settings, not " + settingsText;
        return true;
      default:
        Warning = "the server refused the COM-PORT option (RFC 2217): the remote port keeps the server's own "
                  "settings, not " + settingsText;
        return true;
    }
    // The modem lines go first and are not waited for: a port without them
    // (a pseudo-terminal) may leave them unanswered, and a server may answer
    // them with values that look like a flow-control answer (sredird
    // answers 1), so an answer of another flow control is not taken as the
    // last word until the wait is over.
    const std::vector<TSetting> settings = PortSettings(Config.Baud);
    std::string commands =
        TSession::ComPortCommand(SetControl, kDtrOff) + TSession::ComPortCommand(SetControl, kRtsOff);
    for (const TSetting& s : settings) commands += TSession::ComPortCommand(s.Command, s.Value);
    if (!Send(commands)) return false;
    std::vector<TComPortReply> answers;
    AwaitAnswers(clock, waitMs, [&] {
      const std::vector<TComPortReply> got = Session.TakeComPortReplies();
      answers.insert(answers.end(), got.begin(), got.end());
      for (const TSetting& s : settings) {
        const TComPortReply* answer = s.Answer(answers);
        if (!answer || (s.Command == SetControl && s.Answered(*answer) != s.Value)) return false;
      }
      return true;
    });
    SettingsWarning(settings, answers, waitMs, settingsText);
    return true;
  }

  // Reads until done() holds or waitMs have passed, whichever is first, or
  // the configuration's stop check says stop (asked every kStopPoll).
  template <class Done>
  void AwaitAnswers(TClock& clock, int32_t waitMs, Done&& done) {
    const TDeadline ends(clock, std::chrono::milliseconds(waitMs));
    const long long poll = std::chrono::duration_cast<std::chrono::milliseconds>(kStopPoll).count();
    uint8_t buffer[512];
    while (!done() && !ends.Expired() && !StopAsked(Config.Stop)) {
      long long left = std::chrono::duration_cast<std::chrono::milliseconds>(ends.Left()).count();
      if (Config.Stop) left = std::min(left, poll);
      Stream->SetReadTimeout(static_cast<int32_t>(std::max<long long>(left, 1)));
      // Nothing within the time asked, or a server that closed the connection.
      const int n = Stream->Read(buffer, static_cast<int>(sizeof buffer));
      if (n < 0 || Stream->PeerClosed()) return;
      if (n == 0) continue;
      // Data before the first request is stale: the drain would discard it.
      KeepHeard(Heard, buffer, Session.Decode(buffer, n, buffer));
      Send(Session.TakeReplies());
    }
  }

  void SettingsWarning(const std::vector<TSetting>& settings, const std::vector<TComPortReply>& answers,
                       int32_t waitMs, const std::string& settingsText) {
    std::vector<std::string> silent, changed;
    for (const TSetting& s : settings) {
      const TComPortReply* answer = s.Answer(answers);
      if (!answer) silent.push_back(s.Name);
      else if (s.Answered(*answer) != s.Value) {
        changed.push_back(std::string(s.Name) + " " + std::to_string(ValueNumber(s.Answered(*answer))) + " (asked " +
                          std::to_string(ValueNumber(s.Value)) + ")");
      }
    }
    if (silent.empty() && changed.empty()) return;
    Warning = "the remote port may not be at " + settingsText + ": the server";
    if (!silent.empty()) {
      Warning += " did not confirm " + JoinNames(silent) + " within " + std::to_string(waitMs) + " ms";
    }
    if (!silent.empty() && !changed.empty()) Warning += " and";
    if (!changed.empty()) Warning += " answered " + JoinNames(changed);
  }


  std::unique_ptr<TTransport> Stream;
  TLinkConfig Config;    // what the line was opened with, for a new connection
  TClock* Clock = &SteadyClock();
  int32_t ReadMs = 0;    // the read time-out
  std::string Heard;     // the last data bytes received since the last write
  std::string ClosedText;  // the reason, taken when the server closed the connection
  TSession Session;
  std::string Error;
  std::string Warning;
  std::string Pending;     // goes before the next write's data
  bool PurgeDue = false;   // the server may hold stale bytes from the device
  TReadBuffer<512> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateRfc2217Line(std::unique_ptr<TTransport> stream) {
  return std::make_unique<TRfc2217Line>(std::move(stream));
}
