// regemu: an in-process stand-in for the cash register on the other end of
// the link. It speaks the framed command protocol with its own parser and
// frame builder (nothing is shared with src/link), holds the NVR and FRAM
// areas, and can misbehave on purpose (fault rules, random faults, pacing).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regemu {

constexpr int kNvrSize = 4096;
constexpr int kNvrBase = 0xF000;
constexpr int kRandomLateMs = 300;  // the delay of a late reply drawn at random

enum class FaultKind { Error, Silent, Noise, Enq, AckFirst, BadBcc, LowerBcc, ForeignId, Split, Drop, LowerHex, ShortData, BadHex, Late };

// One fault rule. Each rule counts the requests that match its command (and
// its address, when it names one); it fires on matching requests number
// occurrence .. occurrence+count-1 (count 0: from occurrence on, forever).
// When several rules fire for one request, the first one added wins; every
// rule still counts the request. Only requests with correct check
// characters and password are counted. A rule on an address with count 0
// meets every attempt at that chunk, however often a host asks again: the
// way to make a run fail at one place whatever the timing.
struct Fault {
  FaultKind kind;
  int command = -1;     // command code, -1 = any command
  int occurrence = 1;   // 1-based
  int count = 1;        // 0 = every request from occurrence on
  int code = 0;         // device error code for FaultKind::Error; ms for FaultKind::Late
  long address = -1;    // -1 = any; else only reads and writes (91, 97) of this address
};

struct TraceEntry {
  uint8_t id = 0;
  uint8_t command = 0;
  std::vector<std::string> params;  // raw parameter bytes
  int error = -1;                   // error code of the reply, -1 when no reply was built
  std::string fault;                // name of the fault applied ("" = none)
  // Line noise: bits flipped in what arrived since the previous request
  // frame (this one included), and in the answer scheduled for it. Bytes
  // sent later in answer to the host's ENQ count only in Device::LineFlips().
  int flipsIn = 0;
  int flipsOut = 0;
};

// Bits the line noise flipped since the trace was last cleared.
struct Flips {
  long in = 0;   // in bytes the device received
  long out = 0;  // in bytes the device sent
};

struct Options {
  std::string password = "KVTA";  // UTF-8; 1..4 characters, each one Windows-1251 holds
  int infoNumber = 599;       // < 600: 64 KiB FRAM, otherwise 32 KiB
  int baud = 0;               // 0 = no pacing
  int latencyMs = 0;          // per direction
  int splitPauseMs = 150;     // pause between pieces of a split reply
  int enqWaitMs = 200;        // Enq fault: longest wait for the host's NAK
  // ENQ with no reply pending gets nothing: the last reply is given again
  // only until bytes of another request come, so a request the device
  // could not parse leaves an ENQ after it unanswered. Off: the last reply
  // is given again whatever came since.
  bool idleEnqIgnored = false;
  uint32_t seed = 1;          // memory fill pattern
  std::string nvrFile, framFile;  // images to load instead of the pattern
  int extError = 1;           // GetExtError "1"
  std::string extText;        // GetExtError "3", UTF-8; empty = built-in default
  bool lowerHex = false;      // always answer reads in lower-case hex
  // Random faults: each counted request gets a fault with this probability,
  // the kind drawn from faultKinds (empty = kinds a correct host survives
  // without repeating the request: noise, enq, ackfirst, foreignid, lowerhex).
  double faultRate = 0;
  uint32_t faultSeed = 0;
  std::vector<FaultKind> faultKinds;
  int randomErrorCode = 0xF0;  // code used when the random kind is Error
                               // (a random late reply comes kRandomLateMs late)
  // Line noise: each bit the device sends (berOut) or receives, before it
  // parses (berIn), is flipped with this probability. The generators come
  // from `seed`, apart from the fill and the fault generator, so noise
  // changes neither the memory nor the random faults.
  double berOut = 0;
  double berIn = 0;
  std::string traceFile;       // append one line per request ("" = none)
};

namespace detail {
class Session;
class BitNoise;
struct Request;
struct Plan;
}  // namespace detail

// The protocol engine and the device state. All public members are
// thread-safe; a Server calls into it from its own thread.
class Device {
 public:
  // Throws std::runtime_error when an image file cannot be loaded or has
  // the wrong size, std::invalid_argument on bad options.
  explicit Device(Options o);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::vector<uint8_t> Nvr() const;
  std::vector<uint8_t> Fram() const;
  int FramSize() const;
  // The size must stay the same (4096 / FramSize()); throws std::invalid_argument.
  void SetNvr(std::vector<uint8_t>);
  void SetFram(std::vector<uint8_t>);
  // Writes the images; an empty path skips that area. False on any I/O error.
  bool Save(const std::string& nvrPath, const std::string& framPath) const;

  void AddFault(Fault f);
  void ClearFaults();

  std::vector<TraceEntry> Trace() const;
  void ClearTrace();  // also resets the ENQ/NAK counters
  int EnqCount() const;
  int NakCount() const;
  Flips LineFlips() const;

  const Options& options() const { return opts_; }
  // The password as frames carry it: Windows-1251, one byte a character.
  const std::string& WirePassword() const { return wirePassword_; }

 private:
  friend class detail::Session;
  detail::Plan Process(const detail::Request& r);
  void CountEnq();
  void CountNak();
  enum class Direction { In, Out };
  // Flips bits of bytes on their way across the line; returns how many.
  int Garble(Direction d, char* bytes, size_t n);
  void Record(TraceEntry e);

  struct Rule { Fault f; int seen = 0; };
  std::optional<FaultKind> PickFault(const detail::Request& q, int* code);
  void WriteTraceLine(const TraceEntry& e);

  const Options opts_;
  std::string wirePassword_;
  mutable std::mutex mu_;
  std::vector<uint8_t> nvr_, fram_;
  std::vector<Rule> rules_;
  std::vector<TraceEntry> trace_;
  int enq_ = 0, nak_ = 0;
  uint64_t rng_;
  std::unique_ptr<detail::BitNoise> noiseIn_, noiseOut_;
  Flips flips_;
};

// Serves one Device on one transport from its own thread. Start* throw
// std::system_error when the transport cannot be set up; StartPty throws
// std::runtime_error on Windows, which has no pseudo-terminal.
class Server {
 public:
  static std::unique_ptr<Server> StartPty(Device&);
  static std::unique_ptr<Server> StartTcp(Device&, const std::string& addr = "127.0.0.1", int port = 0);
  static std::unique_ptr<Server> StartUdp(Device&, const std::string& addr = "127.0.0.1", int port = 0);

  std::string SlavePath() const;  // pty only, "" otherwise
  int Port() const;               // tcp/udp only, 0 otherwise
  void Stop();                    // idempotent; joins the serving thread
  ~Server();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl>);
  std::unique_ptr<Impl> impl_;
};

// The one number parser of the emulator, for request parameters, options and
// fault rules alike: decimal digits only (a leading zero does not make it
// octal), no sign, no blanks, no prefix, at most 9 digits.
std::optional<long> Decimal(std::string_view s);

// "91:3:silent", "any:every:noise", "97:2+5:error=1" (see --help); every
// number in a rule is read by Decimal.
std::optional<Fault> ParseFault(const std::string& rule, std::string* error = nullptr);
std::optional<FaultKind> ParseFaultKind(const std::string& name);
const char* FaultKindName(FaultKind k);

// UTF-8 to Windows-1251 (Latin-1 range and Cyrillic; anything else becomes '?').
std::string Utf8To1251(const std::string& utf8);

}  // namespace regemu
