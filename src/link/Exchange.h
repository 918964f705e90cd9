// The frame exchange: one request frame out and its reply in, with the
// ENQ/ACK/NAK handshake, over the line (TTransport) it owns. It keeps the
// rolling frame identifier, the result code of the last exchange,
// what the line has done to the answers, and the line's reconnections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Deadline.h"
#include "LineNoise.h"
#include "LinkConfig.h"
#include "SessionLog.h"
#include "Transport.h"

class TReadTimeout;

class TFrameExchange {
 public:
  // The exchange reads the configuration the link keeps (the password, the
  // code page, the time-outs), measures its waits on clock, and writes to
  // the link's session log.
  TFrameExchange(const TLinkConfig& config, TClock& clock, TSessionLog& log) : Config(config), Clock(clock), Log(log) {}

  // The line the exchange runs over, from the link's open; none means a
  // serial link with no port open, which sends nothing and reports success.
  void Use(std::unique_ptr<TTransport> line) { Line = std::move(line); }
  TTransport* Transport() const { return Line.get(); }
  void Drop() { Line.reset(); }
  bool LineIsOpen() const { return Line && Line->IsOpen(); }
  // A new open: no lost connection, and a lone ACK is no answer.
  void Restart();

  // One command: the request frame with the next identifier, sent, and its
  // reply's fields in Fields, as the bytes arrived. True when the reply's
  // code was 0; ErrNo holds the code.
  bool SendCommandPrim(uint8_t CommNo, const std::vector<std::string>& Params, std::vector<std::string>& Fields);
  // A reply frame's identifier, command code, error code and fields; false
  // for no reply frame. Wrong check characters: true with ErrorCode 255
  // and ID untouched.
  static bool AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                             std::vector<std::string>& Fields);

  // The line's byte operations, logged.
  bool SendBuffer(const uint8_t* Buff, int32_t Len);
  bool SendString(const std::string& Comm);
  bool GetByte(uint8_t& Ch);
  // One byte from the line: 1, 0 (nothing within the read time-out) or -1.
  int ReadOneByte(uint8_t& Ch) { return Line ? Line->ReadByte(Ch) : -1; }
  // One answer, true when it is a reply frame (or a lone ACK while WaitACK).
  bool GetBytes(std::string& Answer);
  void SetBreak() { PressBreak = true; }
  // After a failed send or read; the line decides (a TCP or RFC 2217 line
  // whose connection ended connects again, within the configuration's
  // ReconnectTimeout). Keeps the line's reason in Trouble and counts the
  // connections made again.
  void ReconnectTCP();

  // Connections made again that then carried an answer.
  int Reconnections() const { return Remade; }
  // A connection ended and is not made again for now.
  bool ConnectionLost() const { return Lost || Unproven; }

  // The longest answer taken: a frame that grows beyond it is a broken reply
  // (Exchange.cpp says why this size).
  static constexpr std::size_t kLongestReply = 4096;

  // The last exchange's result code.
  uint8_t ResultCode() const { return ErrNo; }
  // What the line said about the last failed send or read.
  const std::string& LineTrouble() const { return Trouble; }
  const TLineNoise& LineNoise() const { return Noise; }

 private:
  // The tests' probe (tests/support) sets the state below that the link
  // itself never sets: a lone ACK as an answer, the break.
  friend class TLinkTesting;

  uint8_t CurrID = 0x20;    // the identifier of the next request frame
  uint8_t ErrNo = 0;        // the last exchange's result code
  bool WaitACK = false;     // a lone ACK is a whole answer
  bool CanBreak = false;    // SetBreak ends the answer wait
  std::string LastAnswer;
  std::string Trouble;      // what the line said about the last failed send or read
  TLineNoise Noise;

  // How one answer's reception ended.
  enum class TAnswerEnd {
    Answer,     // a reply frame (or a lone ACK while WaitACK is set)
    Cancelled,  // a break or the answer time-out
    Silent,     // nothing after the ENQ, the answer broke off, or a read error
    TooLong,    // a frame longer than kLongestReply
  };
  struct TReception {
    TAnswerEnd End = TAnswerEnd::Silent;
    // The frame began after an ENQ of ours that the device did not answer
    // with ACK: it is the device's answer to that ENQ.
    bool AnswersEnq = false;
    // Silent: nothing came after our ENQ, and no ACK in this answer wait.
    bool EnqUnanswered = false;
  };
  // One answer's reception as it goes.
  struct TReceiving {
    explicit TReceiving(std::string& answer) : Answer(answer) {}
    std::string& Answer;
    TReception Result;
    TClock::TimePoint Started;
    int32_t FrameGap = 0;
    int32_t EarlyEnq = 0;
    bool WasENQ = false;
    bool Stray = false;  // bytes came that started no frame
    bool EnqSent = false;
    bool Acked = false;
    int ToGo = 0;  // 0 while hunting for STX, 255 inside a frame, then the count after ETX
  };
  // The same request met by silence before, and the identifier it last had.
  struct TUnheard {
    uint32_t Times = 0;
    char16_t LastId = 0;
  };

  TReception ReceiveAnswer(std::string& Answer);
  bool Cancelled(const TDeadline& waitEnds, TReceiving& r);
  int32_t ReadWait(const TReceiving& r) const;
  int ReadTelling(TReadTimeout& timeout, int32_t wait, uint8_t& b);
  void Heard();
  bool Hunt(TReceiving& r, int got, uint8_t b);
  bool Collect(TReceiving& r, int got, uint8_t b);
  bool AwaitReply(uint8_t CommNo, uint8_t id, const std::string& frame, TUnheard& unheard,
                  std::vector<std::string>& Fields);
  bool NoAnswer(const TReception& got, const std::string& frame, uint32_t unheard);
  void SendControl(char c, bool logIt);
  void NoteAnswered();
  void NoteStart(TClock::TimePoint started);
  void DrainStale();
  TUnheard TakeUnheard(const std::string& frame);

  const TLinkConfig& Config;
  TClock& Clock;
  TSessionLog& Log;
  std::unique_ptr<TTransport> Line;
  bool PressBreak = false;
  int Remade = 0;
  bool Lost = false;      // the last reconnection failed
  bool Unproven = false;  // a connection was made again and no answer has come over it yet
  int32_t SlowestStart = 0;  // ms, the longest this device took to start an answer
  // The last request met by silence, its ENQ too, without an ACK, and how
  // many times in a row it was sent so: answered when sent again, those
  // were requests the line lost.
  std::string Unheard;
  uint32_t UnheardTimes = 0;
  // Since when no reply of our own came (from the first request on), and
  // whether OnNoAnswerYet was called for this silence.
  std::optional<TClock::TimePoint> QuietSince;
  bool QuietTold = false;
};
