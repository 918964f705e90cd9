// Internals shared by the device, the per-connection session and the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regemu.h"

namespace regemu::detail {

constexpr char kSTX = 0x02, kETX = 0x03, kENQ = 0x05, kACK = 0x06, kNAK = 0x15, kFS = 0x1C;

using Clock = std::chrono::steady_clock;

uint8_t Xor(std::string_view bytes);
std::string Hex2(unsigned v, bool upper = true);
std::string HexBytes(const uint8_t* p, size_t n, bool upper);
bool IsHexDigit(char c);
int HexValue(char c);  // -1 when not a hex digit

// STX id code2 err2 (field FS)* ETX bcc; finalFs false drops the FS after the last field.
std::string BuildReply(uint8_t id, std::string_view code2, uint8_t err,
                       const std::vector<std::string>& fields, bool finalFs = true);

// Flips each bit of a byte stream with a fixed probability, reproducibly
// from its seed. It draws the gap to the next flip rather than a number per
// bit, so a quiet line costs next to nothing.
class BitNoise {
 public:
  BitNoise(double probability, uint64_t seed);
  // Flips bits of the n bytes at p; returns how many.
  int Apply(char* p, size_t n);

 private:
  uint64_t NextGap();
  double logKeep_;  // log(1 - probability)
  uint64_t rng_;
  uint64_t gap_;    // unflipped bits before the next flip
};

// A request frame as the device cut it out of the byte stream.
struct Request {
  uint8_t id = 0;
  std::string code2;   // the two command-code characters as received
  int command = 0;     // their value
  bool bccOk = false;
  bool passwordOk = false;
  std::vector<std::string> params;
  size_t wireBytes = 0;  // whole frame length, STX to the last check character
  int flipsIn = 0;       // bits the line flipped since the previous frame, this one included
};

// What the device wants said in answer to one request; the session turns it
// into timed output.
struct Plan {
  bool answer = false;  // false: nothing owed (COMM_Reset)
  std::optional<FaultKind> fault;
  std::string frame;    // the reply, with frame-level faults already applied
  std::string decoy;    // ForeignId: sent before the reply
  int lateMs = 0;       // Late: how much later than usual the reply starts
  TraceEntry trace;     // recorded once the answer is scheduled (and its noise known)
};

enum class Transport { Pty, Tcp, Udp };

// One piece of output, written when due.
struct Piece {
  std::string bytes;
  Clock::time_point due;
  enum class Hold { None, UntilNak, UntilEnq } hold = Hold::None;
  bool startsReply = false;  // the reply's first bytes: the device stops being busy
  bool close = false;        // close the connection instead of writing (TCP drop)
  bool deviceEnq = false;    // the device's own ENQ (Enq fault)
  std::string reply;         // with startsReply: the frame owed from then on
};

// Protocol state of one connection (pty line, TCP connection, UDP socket):
// reassembles requests from arbitrary reads, answers ENQ/NAK, and schedules
// replies according to pacing, latency and faults.
class Session {
 public:
  Session(Device& d, Transport t);
  void Feed(std::string_view bytes, Clock::time_point now);
  // Takes the next piece that is due at `now`.
  bool PopDue(Clock::time_point now, Piece& out);
  // When the next piece falls due; nullopt when nothing is scheduled.
  std::optional<Clock::time_point> NextDue() const;

 private:
  void OnByte(char c, Clock::time_point now);
  void OnFrame(Clock::time_point now);
  void OnEnq(Clock::time_point now);
  void OnNak(Clock::time_point now);
  // Bytes of another request came: with idleEnqIgnored the last reply no
  // longer answers an ENQ.
  void ForgetReply();
  // Queues the answer to one request; returns the bits the line flipped in it.
  int Schedule(const Plan& p, const Request& r, Clock::time_point now);
  // Output on its way to the line: noise applied, flips counted.
  std::string Sent(std::string bytes, int* flips = nullptr);
  Clock::duration Wire(size_t bytes) const;
  Clock::duration Latency2() const;

  Device& dev_;
  Transport transport_;
  enum class State { Hunting, InFrame, Check } state_ = State::Hunting;
  std::string frame_;  // bytes after STX
  int checkLeft_ = 0;
  Clock::time_point frameStart_{};
  std::deque<Piece> queue_;
  bool busy_ = false;       // a reply is scheduled and not yet started
  bool enqSent_ = false;    // Enq fault: the device's ENQ has gone out
  std::string lastReply_;   // resent on ENQ when nothing is pending
  int flipsIn_ = 0;         // bits flipped in input since the last frame
};

}  // namespace regemu::detail
