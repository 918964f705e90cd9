// One exchange with the device: build the request frame, send it, collect
// the answer with the ENQ/ACK/NAK handshake, and parse the reply.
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

}  // namespace

void TRegistrator::SendControl(char c, bool logIt) {
  TFlagGuard quiet(IsLogging, logIt && IsLogging);
  SendString(std::string(1, c));
}

bool TRegistrator::SendCommandPrim(uint8_t CommNo, const std::string& /*CommName*/, TParamList& Params) {
  const uint8_t id = CurrID;
  CurrID = CurrID >= 0x70 ? 0x20 : static_cast<uint8_t>(CurrID + 1);
  const std::string frame = BuildRequestFrame(id, CommNo, Params, Config.Password, Config.Cp866);
  Trouble.clear();

  // Bytes left over from an earlier exchange are stale; a device asking
  // for attention with ENQ is told NAK.
  if (Line) {
    const int waiting = Line->Waiting();
    if (waiting > 0) {
      uint8_t last = 0;
      {
        TFlagGuard quiet(IsLogging, false);
        for (int i = 0; i < waiting; ++i) {
          if (!GetByte(last)) break;
        }
      }
      if (last == static_cast<uint8_t>(sENQ)) SendControl(sNAK, true);
    }
  }

  if (!SendString(frame)) {
    ErrNo = kErrWrite;
    ReconnectTCP();
    return false;
  }
  if (CommNo == COMM_Reset) return true;

  // Replies to other requests are skipped, but not for longer than one
  // answer wait: a line that keeps sending them must not hold us for ever.
  const TDeadline skipEnds(*Clock, std::chrono::seconds(Config.AskTO));
  bool skipped = false;
  while (true) {
    std::string answer;
    if (!GetBytes(answer)) {
      if (answer == std::string(1, sCAN)) {
        ErrNo = kErrBreak;
      } else {
        ErrNo = kErrRead;
        ReconnectTCP();
      }
      return false;
    }
    constexpr char16_t kNoId = 0xFFFF;  // a reply's identifier is one byte
    uint8_t replyCode = CommNo;
    char16_t replyId = kNoId;
    if (!AnalyzeCommand(answer, replyCode, replyId, ErrNo, Params)) {
      ++Noise.Broken;
      ErrNo = kErrBadAnswer;
      return false;
    }
    // A reply to another request is skipped. A reply with wrong check
    // characters ends the exchange (the caller may ask again), unless a reply
    // to another request came before it: then it is taken for another of
    // those and skipped too.
    const bool badCheck = replyId == kNoId;
    if (badCheck) ++Noise.BadCheck;
    const bool foreign = !badCheck && replyId != id && answer != std::string(1, sACK) && replyCode != 0;
    if (foreign || (badCheck && skipped)) {
      skipped = true;
      if (skipEnds.Expired()) {
        ErrNo = kErrBreak;
        return false;
      }
      continue;
    }
    return ErrNo == 0;
  }
}

bool TRegistrator::GetBytes(std::string& Answer) {
  if (!LinkIsOpen()) return true;
  PressBreak = false;
  bool wasENQ = false;
  Answer.clear();
  int toGo = 0;  // 0 while hunting for STX, 255 inside a frame, then the count after ETX
  // The wait ends at the first check after AskTO + 1 seconds: once the whole
  // seconds elapsed exceed AskTO.
  const TDeadline waitEnds(*Clock, std::chrono::seconds(Config.AskTO + 1));
  bool ok = false;
  while (true) {
    if (CanBreak && PressBreak) {
      SendControl(sCAN, true);
      Answer = std::string(1, sCAN);
      break;
    }
    if (waitEnds.Expired()) {
      Answer = std::string(1, sCAN);
      break;
    }
    uint8_t b = 0;
    const int got = ReadOneByte(b);
    if (got < 0) break;
    if (toGo == 0) {
      if (got == 0) {
        if (wasENQ) break;
        SendControl(sENQ, true);
        wasENQ = true;
      } else if (b == sSTX) {
        Answer = std::string(1, sSTX);
        toGo = 255;
      } else if (b == sACK) {
        if (WaitACK) {
          Answer = std::string(1, sACK);
          ok = true;
          break;
        }
        wasENQ = false;
      } else if (b == sENQ) {
        SendControl(sNAK, false);
      } else {
        ++Noise.StrayBytes;
      }
      continue;
    }
    if (got == 0) {
      ++Noise.Broken;  // the device fell silent inside its reply
      break;
    }
    if (b == sSTX) continue;
    Answer += static_cast<char>(b);
    if (b == sETX) toGo = 3;
    if (toGo != 255 && --toGo == 0) {
      ok = true;
      break;
    }
  }
  if (IsLogging && !Answer.empty()) LogTimed("<-" + Answer);
  LastAnswer = Answer;
  return ok;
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
