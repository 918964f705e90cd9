// One exchange with the device: build the request frame, send it, collect
// the answer with the ENQ/ACK/NAK handshake, and parse the reply.
#include <algorithm>
#include <chrono>

#include "CodePage.h"
#include "Deadline.h"
#include "Hex.h"
#include "Regist.h"

namespace {

// Restores a flag when the scope ends.
class TFlagGuard {
 public:
  TFlagGuard(bool& flag, bool value) : Flag(flag), Saved(flag) { Flag = value; }
  ~TFlagGuard() { Flag = Saved; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& Flag;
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

void TRegistrator::SendControl(char c, bool logIt) {
  TFlagGuard quiet(IsLogging, logIt && IsLogging);
  SendString(std::string(1, c));
}

// Bytes left over from an earlier exchange are stale; a device asking for
// attention with ENQ is told NAK.
void TRegistrator::DrainStale() {
  if (!Line) return;
  const int waiting = Line->Waiting();
  if (waiting <= 0) return;
  uint8_t last = 0;
  {
    TFlagGuard quiet(IsLogging, false);
    for (int i = 0; i < waiting; ++i) {
      if (!GetByte(last)) break;
    }
  }
  if (last == static_cast<uint8_t>(sENQ)) SendControl(sNAK, true);
}

// Silence after a request and after its ENQ may be a device away for a
// moment; the same request then answered when sent again says that the
// line lost the ones before it. How many times in a row this request met
// such silence, and the identifier it last had then.
uint32_t TRegistrator::TakeUnheard(const std::string& frame, char16_t& lastId) {
  const std::size_t idAt = 1 + Config.Password.size();
  uint32_t times = 0;
  if (SameRequest(frame, Unheard, idAt)) {
    times = UnheardTimes;
    lastId = static_cast<unsigned char>(Unheard[idAt]);
  }
  Unheard.clear();
  UnheardTimes = 0;
  return times;
}

bool TRegistrator::SendCommandPrim(uint8_t CommNo, const std::string& /*CommName*/, TParamList& Params) {
  const uint8_t id = CurrID;
  CurrID = CurrID >= 0x70 ? 0x20 : static_cast<uint8_t>(CurrID + 1);
  const std::string frame = BuildRequestFrame(id, CommNo, Params, Config.Password, Config.Cp866);
  Trouble.clear();
  DrainStale();
  char16_t unheardId = 0;
  uint32_t unheard = TakeUnheard(frame, unheardId);

  if (!SendString(frame)) {
    ErrNo = kErrWrite;
    ReconnectTCP();
    return false;
  }
  if (CommNo == COMM_Reset) return true;

  // Replies to other requests are skipped, but not for longer than one
  // answer wait: a line that keeps sending them must not hold us for ever.
  const TDeadline skipEnds(*Clock, std::chrono::seconds(Config.AskTO));
  while (true) {
    std::string answer;
    const TReception got = ReceiveAnswer(answer);
    switch (got.End) {
      case TAnswerEnd::Answer: break;
      case TAnswerEnd::Cancelled: ErrNo = kErrBreak; return false;
      case TAnswerEnd::TooLong: ErrNo = kErrBadAnswer; return false;
      case TAnswerEnd::Silent:
        ErrNo = kErrRead;
        ReconnectTCP();
        // Silence over a connection that ended tells nothing of the line.
        if (got.EnqUnanswered && !ConnectionLost()) {
          Unheard = frame;
          UnheardTimes = unheard + 1;
        }
        return false;
    }
    NoteAnswered();
    constexpr char16_t kNoId = 0xFFFF;  // a reply's identifier is one byte
    uint8_t replyCode = CommNo;
    char16_t replyId = kNoId;
    if (!AnalyzeCommand(answer, replyCode, replyId, ErrNo, Params)) {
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
    if (foreign && got.AnswersEnq) {
      ++Noise.LostRequests;
      ErrNo = kErrRead;
      return false;
    }
    if (foreign) {
      // The reply to the request sent before this one, late: it was not lost.
      if (replyId == unheardId) unheard = 0;
      if (skipEnds.Expired()) {
        ErrNo = kErrBreak;
        return false;
      }
      continue;
    }
    Noise.LostRequests += unheard;
    return ErrNo == 0;
  }
}

namespace {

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

}  // namespace

// How long this device has taken, after a request, to start its answer.
void TRegistrator::NoteStart(TClock::TimePoint started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock->Now() - started).count();
  SlowestStart = std::max<int32_t>(SlowestStart, static_cast<int32_t>(std::min<int64_t>(ms, Config.ReadTO)));
}

// The first answer over a connection made again proves it.
void TRegistrator::NoteAnswered() {
  if (!Unproven) return;
  Unproven = false;
  ++Remade;
}

bool TRegistrator::GetBytes(std::string& Answer) {
  if (!LinkIsOpen()) return true;
  return ReceiveAnswer(Answer).End == TAnswerEnd::Answer;
}

// A reply is never longer than kLongestReply (4 KiB): the longest the tool
// asks for is a 64-byte read, 138 bytes, and the text fields of the
// device's other replies (dates, names, an error text, a journal line) stay
// well within it. A frame that grows beyond it is not a reply; cutting it
// there bounds what a device or server that never stops costs in memory,
// whatever the answer time-out.
TRegistrator::TReception TRegistrator::ReceiveAnswer(std::string& Answer) {
  TReception result;
  Answer.clear();
  if (!LinkIsOpen()) {
    result.End = TAnswerEnd::Answer;
    return result;
  }
  PressBreak = false;
  bool wasENQ = false;
  bool stray = false;  // bytes came that started no frame
  int toGo = 0;  // 0 while hunting for STX, 255 inside a frame, then the count after ETX
  // Once the line has shown noise, bytes that stop for the frame gap are a
  // spoiled reply: the device has finished and is waiting for the next
  // request.
  TReadTimeout readTimeout(*Line, Config.ReadTO);
  const int32_t frameGap = FrameGapMs(Config.Baud, !IsCOMPort(), Config.ReadTO);
  // Once the line has shown noise, a request it garbled past recognition
  // is ignored by the device: its silence is asked about with ENQ as soon
  // as it outlasts what this device has needed to start an answer, not
  // after the whole read time-out. A device that got the request answers
  // that ENQ at once, with its reply or, busy, with ACK; silence as long
  // again means the request was lost, and it is sooner sent again than
  // waited for. Once the device said ACK, it has the whole read time-out,
  // as on a clean line.
  const TClock::TimePoint started = Clock->Now();
  bool enqSent = false;
  bool acked = false;
  const int32_t earlyEnq = std::min<int32_t>(Config.ReadTO, 2 * SlowestStart + frameGap);
  // The wait ends at the first check after AskTO + 1 seconds: once the whole
  // seconds elapsed exceed AskTO.
  const TDeadline waitEnds(*Clock, std::chrono::seconds(Config.AskTO + 1));
  while (true) {
    if (CanBreak && PressBreak) {
      SendControl(sCAN, true);
      Answer = std::string(1, sCAN);
      result.End = TAnswerEnd::Cancelled;
      break;
    }
    if (waitEnds.Expired()) {
      Answer = std::string(1, sCAN);
      result.End = TAnswerEnd::Cancelled;
      break;
    }
    int32_t wait = Config.ReadTO;
    if ((toGo != 0 || stray) && Noise.Any()) {
      wait = frameGap;
    } else if (toGo == 0 && (!enqSent || !acked) && Noise.Any()) {
      wait = earlyEnq;
    }
    readTimeout.Use(wait);
    uint8_t b = 0;
    const int got = ReadOneByte(b);
    if (got < 0) break;
    if (toGo == 0) {
      if (got == 0) {
        // Bytes without a frame (noise themselves), then a pause: most
        // likely a reply whose STX the line spoiled.
        if (stray) {
          ++Noise.Broken;
          break;
        }
        if (wasENQ) {
          result.EnqUnanswered = !acked;
          break;
        }
        SendControl(sENQ, true);
        wasENQ = enqSent = true;
      } else if (b == sSTX) {
        Answer = std::string(1, sSTX);
        toGo = 255;
        result.AnswersEnq = wasENQ;
        if (!enqSent) NoteStart(started);
      } else if (b == sACK) {
        // Busy after an ENQ: this device may need this long to start.
        if (enqSent) NoteStart(started);
        acked = true;
        if (WaitACK) {
          Answer = std::string(1, sACK);
          result.End = TAnswerEnd::Answer;
          break;
        }
        wasENQ = false;
        stray = false;  // the device is there and busy: what came before was noise
      } else if (b == sENQ) {
        SendControl(sNAK, false);
        stray = false;
      } else {
        ++Noise.StrayBytes;
        stray = true;
      }
      continue;
    }
    if (got == 0) {
      ++Noise.Broken;  // the device fell silent inside its reply
      break;
    }
    if (b == sSTX) continue;
    if (Answer.size() >= kLongestReply) {
      ++Noise.Broken;
      result.End = TAnswerEnd::TooLong;
      break;
    }
    Answer += static_cast<char>(b);
    if (b == sETX) toGo = 3;
    if (toGo != 255 && --toGo == 0) {
      result.End = TAnswerEnd::Answer;
      break;
    }
  }
  if (IsLogging && !Answer.empty()) LogTimed("<-" + Answer);
  LastAnswer = Answer;
  return result;
}

bool TRegistrator::AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                                  TParamList& Params) {
  ErrorCode = 0;
  Params.Clear();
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
  std::string data = Comm.substr(dataStart, se - dataStart);
  while (!data.empty()) {
    const std::size_t fs = data.find(sDelim);
    if (fs == std::string::npos) {
      Params.Add(codepage::AnsiToUtf8(data));
      break;
    }
    Params.Add(codepage::AnsiToUtf8(data.substr(0, fs)));
    data.erase(0, fs + 1);
  }
  return true;
}
