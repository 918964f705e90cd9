// One exchange with the device: build the request frame, send it, collect
// the answer with the ENQ/ACK/NAK handshake, and parse the reply.
#include "Exchange.h"

#include <algorithm>
#include <chrono>

#include "CodePage.h"
#include "Hex.h"
#include "Protocol.h"

namespace {

// The session log on or off for a scope, as it was after it.
class TLogSwitch {
 public:
  TLogSwitch(TSessionLog& log, bool on) : Log(log), Saved(log.On()) { Log.SetOn(on); }
  ~TLogSwitch() { Log.SetOn(Saved); }
  TLogSwitch(const TLogSwitch&) = delete;
  TLogSwitch& operator=(const TLogSwitch&) = delete;

 private:
  TSessionLog& Log;
  bool Saved;
};

// The same request sent again differs from the first only in its
// identifier (at idAt) and so in its check characters.
bool SameRequest(const std::string& a, const std::string& b, std::size_t idAt) {
  if (a.size() != b.size() || a.size() < idAt + 3) return false;
  const std::size_t rest = a.size() - idAt - 3;
  return a.compare(0, idAt, b, 0, idAt) == 0 && a.compare(idAt + 1, rest, b, idAt + 1, rest) == 0;
}

}  // namespace

// The line's read time-out while one answer comes in: each change goes to
// the line, and the configured one is back when the answer is done.
class TReadTimeout {
 public:
  TReadTimeout(TTransport& line, int32_t configuredMs) : Line(line), Configured(configuredMs), Now(configuredMs) {}
  ~TReadTimeout() { Use(Configured); }
  TReadTimeout(const TReadTimeout&) = delete;
  TReadTimeout& operator=(const TReadTimeout&) = delete;

  void Use(int32_t ms) {
    if (ms == Now) return;
    Line.SetReadTimeout(ms);
    Now = ms;
  }

 private:
  TTransport& Line;
  int32_t Configured;
  int32_t Now;
};

void TFrameExchange::Restart() {
  WaitACK = false;
  Lost = Unproven = false;
}

// Byte operations -----------------------------------------------------------

bool TFrameExchange::SendBuffer(const uint8_t* Buff, int32_t Len) {
  if (!Line) return true;
  const TBlockWrite sent = Line->WriteBlock(Buff, Len > 0 ? static_cast<std::size_t>(Len) : 0);
  if (sent == TBlockWrite::Abandoned) return false;
  if (Log.On()) {
    Log.Timed("-> " + codepage::Utf8ToAnsi("Записано ") + std::to_string(Len) + codepage::Utf8ToAnsi(" байт"));
  }
  return sent == TBlockWrite::Sent;
}

bool TFrameExchange::SendString(const std::string& Comm) {
  if (!Line) return true;
  const bool ok = Line->Write(reinterpret_cast<const uint8_t*>(Comm.data()), Comm.size());
  if (Log.On() && Comm != std::string(1, sENQ)) Log.Sent(Comm, Config.Password);
  return ok;
}

bool TFrameExchange::GetByte(uint8_t& Ch) {
  uint8_t b = 0;
  if (ReadOneByte(b) != 1) return false;
  Ch = b;
  if (Log.On()) {
    unsigned char shown = '?';
    codepage::CodePointToAnsi(b, shown);
    Log.Timed("<-" + std::string(1, static_cast<char>(shown)));
  }
  return true;
}

void TFrameExchange::ReconnectTCP() {
  if (!Line) return;
  Trouble = Line->Trouble();
  if (Line->Reconnect()) {
    Lost = false;
    Unproven = true;  // counted once an answer comes over it
    return;
  }
  // A line that had nothing to mend stays open; one that could not be
  // mended is closed.
  if (!Line->IsOpen()) Lost = true;
  const std::string after = Line->Trouble();
  if (after != Trouble) Trouble = Trouble.empty() ? after : Trouble + "; " + after;
}

void TFrameExchange::SendControl(char c, bool logIt) {
  TLogSwitch quiet(Log, logIt && Log.On());
  SendString(std::string(1, c));
}

// Bytes left over from an earlier exchange are stale; a device asking for
// attention with ENQ is told NAK.
void TFrameExchange::DrainStale() {
  if (!Line) return;
  const int waiting = Line->Waiting();
  if (waiting <= 0) return;
  uint8_t last = 0;
  {
    TLogSwitch quiet(Log, false);
    for (int i = 0; i < waiting; ++i) {
      if (!GetByte(last)) break;
    }
  }
  if (last == static_cast<uint8_t>(sENQ)) SendControl(sNAK, true);
}

// The request ---------------------------------------------------------------

// Silence after a request and after its ENQ may be a device away for a
// moment; the same request then answered when sent again says that the
// line lost the ones before it. How many times in a row this request met
// such silence, and the identifier it last had then.
TFrameExchange::TUnheard TFrameExchange::TakeUnheard(const std::string& frame) {
  const std::size_t idAt = 1 + Config.Password.size();
  TUnheard unheard;
  if (SameRequest(frame, Unheard, idAt)) {
    unheard.Times = UnheardTimes;
    unheard.LastId = static_cast<unsigned char>(Unheard[idAt]);
  }
  Unheard.clear();
  UnheardTimes = 0;
  return unheard;
}

bool TFrameExchange::SendCommandPrim(uint8_t CommNo, const std::vector<std::string>& Params,
                                     std::vector<std::string>& Fields) {
  const uint8_t id = CurrID;
  CurrID = NextFrameID(CurrID);
  const std::string frame = BuildRequestFrame(id, CommNo, Params, Config.Password, Config.Cp866);
  Fields.clear();
  Trouble.clear();
  DrainStale();
  TUnheard unheard = TakeUnheard(frame);

  if (!SendString(frame)) {
    ErrNo = kErrWrite;
    ReconnectTCP();
    return false;
  }
  if (CommNo == COMM_Reset) return true;
  if (!QuietSince) QuietSince = Clock.Now();
  return AwaitReply(CommNo, id, frame, unheard, Fields);
}

// The reply to request id. Replies to other requests are skipped, but not
// for longer than one answer wait: a line that keeps sending them must not
// hold us for ever.
bool TFrameExchange::AwaitReply(uint8_t CommNo, uint8_t id, const std::string& frame, TUnheard& unheard,
                                std::vector<std::string>& Fields) {
  const TDeadline skipEnds(Clock, std::chrono::seconds(Config.AskTO));
  while (true) {
    std::string answer;
    const TReception got = ReceiveAnswer(answer);
    if (got.End != TAnswerEnd::Answer) return NoAnswer(got, frame, unheard.Times);
    NoteAnswered();
    constexpr char16_t kNoId = 0xFFFF;  // a reply's identifier is one byte
    uint8_t replyCode = CommNo;
    char16_t replyId = kNoId;
    if (!AnalyzeCommand(answer, replyCode, replyId, ErrNo, Fields)) {
      ++Noise.Broken;
      ErrNo = kErrBadAnswer;
      return false;
    }
    // A reply with wrong check characters ends the exchange (ErrNo 255): the
    // caller may ask again at once, while the device is idle. A reply to
    // another request is skipped, unless it is what the device answered our
    // ENQ with: then it has no reply for this request, which it never got.
    if (replyId == kNoId) {
      ++Noise.BadCheck;
      return false;
    }
    const bool foreign = replyId != id && answer != std::string(1, sACK) && replyCode != 0;
    if (!foreign) {
      Heard();
      Noise.LostRequests += unheard.Times;
      return ErrNo == 0;
    }
    if (got.AnswersEnq) {
      ++Noise.LostRequests;
      ErrNo = kErrRead;
      return false;
    }
    // The reply to the request sent before this one, late: it was not lost.
    if (replyId == unheard.LastId) unheard.Times = 0;
    if (skipEnds.Expired()) {
      ErrNo = kErrBreak;
      return false;
    }
  }
}

bool TFrameExchange::NoAnswer(const TReception& got, const std::string& frame, uint32_t unheard) {
  switch (got.End) {
    case TAnswerEnd::Answer: return true;
    case TAnswerEnd::Cancelled: ErrNo = kErrBreak; return false;
    case TAnswerEnd::TooLong: ErrNo = kErrBadAnswer; return false;
    case TAnswerEnd::Silent: break;
  }
  ErrNo = kErrRead;
  ReconnectTCP();
  // Silence over a connection that ended tells nothing of the line.
  if (got.EnqUnanswered && !ConnectionLost()) {
    Unheard = frame;
    UnheardTimes = unheard + 1;
  }
  return false;
}

// The answer ----------------------------------------------------------------

// How long this device has taken, after a request, to start its answer.
void TFrameExchange::NoteStart(TClock::TimePoint started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock.Now() - started).count();
  SlowestStart = std::max<int32_t>(SlowestStart, static_cast<int32_t>(std::min<int64_t>(ms, Config.ReadTO)));
}

// The first answer over a connection made again proves it.
void TFrameExchange::NoteAnswered() {
  if (!Unproven) return;
  Unproven = false;
  ++Remade;
}

bool TFrameExchange::GetBytes(std::string& Answer) {
  if (!LineIsOpen()) return true;
  return ReceiveAnswer(Answer).End == TAnswerEnd::Answer;
}

// A reply is never longer than kLongestReply (4 KiB): the longest the tool
// asks for is a 64-byte read, 138 bytes, and the text fields of the
// device's other replies (dates, names, an error text, a journal line) stay
// well within it. A frame that grows beyond it is not a reply; cutting it
// there bounds what a device or server that never stops costs in memory,
// whatever the answer time-out.
TFrameExchange::TReception TFrameExchange::ReceiveAnswer(std::string& Answer) {
  Answer.clear();
  TReceiving r(Answer);
  if (!LineIsOpen()) {
    r.Result.End = TAnswerEnd::Answer;
    return r.Result;
  }
  PressBreak = false;
  TReadTimeout readTimeout(*Line, Config.ReadTO);
  // Once the line has shown noise, bytes that stop for the frame gap are a
  // spoiled reply: the device has finished and is waiting for the next
  // request. The line says how long its gap is.
  r.FrameGap = Line->FrameGapMs(Config.Baud, Config.ReadTO);
  // Once the line has shown noise, a request it garbled past recognition
  // is ignored by the device: its silence is asked about with ENQ as soon
  // as it outlasts what this device has needed to start an answer, not
  // after the whole read time-out. A device that got the request answers
  // that ENQ at once, with its reply or, busy, with ACK; silence as long
  // again means the request was lost, and it is sooner sent again than
  // waited for. Once the device said ACK, it has the whole read time-out,
  // as on a clean line.
  r.Started = Clock.Now();
  r.EarlyEnq = std::min<int32_t>(Config.ReadTO, 2 * SlowestStart + r.FrameGap);
  // The wait ends at the first check after AskTO + 1 seconds: once the whole
  // seconds elapsed exceed AskTO.
  const TDeadline waitEnds(Clock, std::chrono::seconds(Config.AskTO + 1));
  while (!Cancelled(waitEnds, r)) {
    uint8_t b = 0;
    const int got = ReadTelling(readTimeout, ReadWait(r), b);
    if (got < 0) break;
    if (r.ToGo == 0 ? Hunt(r, got, b) : Collect(r, got, b)) break;
  }
  if (Log.On() && !Answer.empty()) Log.Timed("<-" + Answer);
  LastAnswer = Answer;
  return r.Result;
}

// A break, or the answer wait is over: the answer is CAN.
bool TFrameExchange::Cancelled(const TDeadline& waitEnds, TReceiving& r) {
  const bool broken = CanBreak && PressBreak;
  if (!broken && !waitEnds.Expired()) return false;
  if (broken) SendControl(sCAN, true);
  r.Answer = std::string(1, sCAN);
  r.Result.End = TAnswerEnd::Cancelled;
  return true;
}

void TFrameExchange::Heard() {
  QuietSince = Clock.Now();
  QuietTold = false;
}

// One read of at most wait ms, as ReadOneByte; where the notice of a device
// that has not answered falls due inside it, the read is made in two, the
// notice given between them: the same wait, the same bytes on the line.
int TFrameExchange::ReadTelling(TReadTimeout& timeout, int32_t wait, uint8_t& b) {
  if (Config.OnNoAnswerYet && QuietSince && !QuietTold) {
    const auto due = *QuietSince + std::chrono::seconds(kNoAnswerNotice);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock.Now()).count();
    if (left < wait) {
      if (left > 0) {
        timeout.Use(static_cast<int32_t>(left));
        const int got = ReadOneByte(b);
        if (got != 0) return got;
        wait -= static_cast<int32_t>(left);
      }
      QuietTold = true;
      Config.OnNoAnswerYet(kNoAnswerNotice);
    }
  }
  timeout.Use(wait);
  return ReadOneByte(b);
}

int32_t TFrameExchange::ReadWait(const TReceiving& r) const {
  if ((r.ToGo != 0 || r.Stray) && Noise.Any()) return r.FrameGap;
  if (r.ToGo == 0 && (!r.EnqSent || !r.Acked) && Noise.Any()) return r.EarlyEnq;
  return Config.ReadTO;
}

// Before the frame: a byte (got 1) or a silence (got 0). True when the
// reception is over.
bool TFrameExchange::Hunt(TReceiving& r, int got, uint8_t b) {
  if (got == 0) {
    // Bytes without a frame (noise themselves), then a pause: most likely
    // a reply whose STX the line spoiled.
    if (r.Stray) {
      ++Noise.Broken;
      return true;
    }
    if (r.WasENQ) {
      r.Result.EnqUnanswered = !r.Acked;
      return true;
    }
    SendControl(sENQ, true);
    r.WasENQ = r.EnqSent = true;
  } else if (b == sSTX) {
    r.Answer = std::string(1, sSTX);
    r.ToGo = 255;
    r.Result.AnswersEnq = r.WasENQ;
    if (!r.EnqSent) NoteStart(r.Started);
  } else if (b == sACK) {
    // Busy after an ENQ: this device may need this long to start.
    if (r.EnqSent) NoteStart(r.Started);
    r.Acked = true;
    if (WaitACK) {
      r.Answer = std::string(1, sACK);
      r.Result.End = TAnswerEnd::Answer;
      return true;
    }
    r.WasENQ = false;
    r.Stray = false;  // the device is there and busy: what came before was noise
  } else if (b == sENQ) {
    SendControl(sNAK, false);
    r.Stray = false;
  } else {
    ++Noise.StrayBytes;
    r.Stray = true;
  }
  return false;
}

// Inside the frame: STX again is skipped, ETX and two check characters end it.
bool TFrameExchange::Collect(TReceiving& r, int got, uint8_t b) {
  if (got == 0) {
    ++Noise.Broken;  // the device fell silent inside its reply
    return true;
  }
  if (b == sSTX) return false;
  if (r.Answer.size() >= kLongestReply) {
    ++Noise.Broken;
    r.Result.End = TAnswerEnd::TooLong;
    return true;
  }
  r.Answer += static_cast<char>(b);
  if (b == sETX) r.ToGo = 3;
  if (r.ToGo != 255 && --r.ToGo == 0) {
    r.Result.End = TAnswerEnd::Answer;
    return true;
  }
  return false;
}

// The fields are kept as the bytes arrived: read data is hex, and text meant
// for a person is converted where it is shown.
bool TFrameExchange::AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                                    std::vector<std::string>& Fields) {
  ErrorCode = 0;
  Fields.clear();
  if (Comm == std::string(1, sACK)) {
    CommNo = 0;
    ID = 0x20;
    return true;
  }
  if (Comm.size() < 9) return false;
  const std::size_t ss = Comm.find(sSTX);
  const std::size_t se = Comm.find(sETX);
  if (ss == std::string::npos || se == std::string::npos || se < ss || Comm.size() - se - 1 < 2) return false;
  const std::string bcc = CalcBCC(std::string_view(Comm).substr(ss + 1, se - ss));
  if (Comm.compare(se + 1, 2, bcc) != 0) {
    ErrorCode = kErrBadAnswer;
    return true;
  }
  if (ss + 1 >= se) return false;
  ID = static_cast<unsigned char>(Comm[ss + 1]);
  if (!ReadHexByte(Comm, ss + 2, CommNo)) return false;
  if (!ReadHexByte(Comm, ss + 4, ErrorCode)) return false;
  const std::size_t dataStart = std::min(ss + 6, se);
  std::string_view data = std::string_view(Comm).substr(dataStart, se - dataStart);
  while (!data.empty()) {
    const std::size_t fs = data.find(sDelim);
    if (fs == std::string_view::npos) {
      Fields.emplace_back(data);
      break;
    }
    Fields.emplace_back(data.substr(0, fs));
    data.remove_prefix(fs + 1);
  }
  return true;
}
