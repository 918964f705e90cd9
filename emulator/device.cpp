/*
 * Plays the register's side of an exchange: it holds the two memory areas, NVR and FRAM, and turns
 * each parsed request into an answer. The constructor checks the options and fills the areas;
 * Process then picks a fault, carries out the command and returns a Plan with the reply frame and
 * a trace entry. That entry goes to Record once the answer's own noise is known. One mutex guards
 * the memory, fault rules, counters and trace. Random faults and the noise of each direction draw
 * from separate seeded generators, so the same requests meet the same disturbances again.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine.h"
#include "regemu.h"

namespace regemu {
namespace detail {

// The result is 0 for no bytes. One changed byte always changes it, but the same change made to
// two bytes cancels out.
uint8_t Xor(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// Uses the low eight bits only: 0x1A7 gives "A7".
std::string Hex2(unsigned v, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

std::string HexBytes(const uint8_t* p, size_t n, bool upper) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += Hex2(p[i], upper);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

// The check covers the identifier through ETX, not STX. Fields "2" and "599" become 2 FS 599 FS
// ETX, or 2 FS 599 ETX with finalFs false. Without fields ETX follows the error digits directly
// and finalFs changes nothing.
std::string BuildReply(uint8_t id, std::string_view code2, uint8_t err,
                       const std::vector<std::string>& fields, bool finalFs) {
  std::string body;
  body += static_cast<char>(id);
  body += code2;
  body += Hex2(err);
  for (size_t i = 0; i < fields.size(); ++i) {
    body += fields[i];
    if (finalFs || i + 1 < fields.size()) body += kFS;
  }
  body += kETX;
  return std::string(1, kSTX) + body + Hex2(Xor(body));
}

}  // namespace detail

using namespace detail;

namespace {

constexpr uint8_t kGetInfo = 0x02, kGetExtError = 0x06, kReadMem = 0x91, kWriteMem = 0x97, kReset = 0x9C;

// splitmix64: small, and the same sequence on every platform for a seed.
uint64_t NextRandom(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Each 64-bit draw fills eight bytes, lowest first, so the pattern does not depend on the host's
// byte order; the inner bound cuts the last draw short when n is no multiple of 8. The tag keeps
// areas filled from one seed different.
std::vector<uint8_t> Pattern(uint32_t seed, uint64_t tag, size_t n) {
  uint64_t s = (static_cast<uint64_t>(seed) << 32) ^ tag;
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = NextRandom(s);
    for (size_t k = 0; k < 8 && i + k < n; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return v;
}

std::vector<uint8_t> LoadImage(const std::string& path, size_t size) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open image file " + path);
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (v.size() != size)
    throw std::runtime_error("image file " + path + " holds " + std::to_string(v.size()) +
                             " bytes, expected " + std::to_string(size));
  return v;
}

// An empty path means no file is wanted and counts as success. Closing before the test lets a
// failed write of buffered bytes show in fail().
bool SaveImage(const std::string& path, const std::vector<uint8_t>& v) {
  if (path.empty()) return true;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  f.close();
  return !f.fail();
}

struct Outcome {
  uint8_t err = 0;
  std::vector<std::string> fields;
};

// Comma and backslash are escaped too, because commas separate the parameters in a trace line and
// a backslash opens an escape; a space becomes \x20. Reading the bytes as unsigned keeps those
// from 0x80 up at two hex digits.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F && c != ',' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Drawn from when opts_.faultKinds is empty. None of these kinds withholds the reply.
const std::vector<FaultKind>& DefaultRandomKinds() {
  static const std::vector<FaultKind> k = {FaultKind::Noise, FaultKind::Enq, FaultKind::AckFirst,
                                           FaultKind::ForeignId, FaultKind::LowerHex};
  return k;
}

}  // namespace

namespace detail {

// NextGap reads logKeep_ and rng_, so both must stay declared before gap_ in the class. log1p
// keeps its precision for tiny probabilities, where 1 - p would round to 1. The probability must
// be above 0, which MakeNoise sees to.
BitNoise::BitNoise(double probability, uint64_t seed)
    : logKeep_(std::log1p(-probability)), rng_(seed), gap_(NextGap()) {}

uint64_t BitNoise::NextGap() {
  // The bits before the next flip follow the geometric distribution:
  // floor(log(u) / log(1 - p)) for u uniform in (0, 1], never negative;
  // at p = 1 the divisor is -inf and every gap 0.
  double u = static_cast<double>((NextRandom(rng_) >> 11) + 1) / 9007199254740992.0;
  // With p = 0.5 and u = 0.2 the quotient is about 2.32, so two bits pass before the next one
  // flips.
  double gap = std::floor(std::log(u) / logKeep_);
  constexpr double kNever = 4611686018427387904.0;  // 2^62 bits: more than any run sends
  return static_cast<uint64_t>(std::min(gap, kNever));
}

// The gap left over carries into the next call, so the flips do not depend on how the stream is
// cut into pieces. For two bytes and gap_ 10, bit 2 of byte 1 flips; if the next gap is 3, bit 6
// of that byte (position 14) flips as well, and one bit remains to be taken off the gap after
// that.
int BitNoise::Apply(char* p, size_t n) {
  int flips = 0;
  const uint64_t bits = static_cast<uint64_t>(n) * 8;
  uint64_t pos = 0;
  while (gap_ < bits - pos) {
    pos += gap_;
    p[pos / 8] = static_cast<char>(p[pos / 8] ^ (1u << (pos % 8)));
    ++flips;
    ++pos;
    gap_ = NextGap();
  }
  gap_ -= bits - pos;
  return flips;
}

}  // namespace detail

namespace {

// Each direction has a generator of its own, so that what one side sends
// does not change the noise on the other.
std::unique_ptr<BitNoise> MakeNoise(double probability, uint32_t seed, uint64_t tag) {
  // A null pointer stands for a quiet line; Garble and WriteTraceLine test for it.
  if (probability <= 0) return nullptr;
  uint64_t s = (static_cast<uint64_t>(seed) << 32) ^ tag;
  return std::make_unique<BitNoise>(probability, NextRandom(s));
}

}  // namespace

Device::Device(Options o) : opts_(std::move(o)), wirePassword_(Utf8To1251(opts_.password)) {
  // Counted in characters, as the register counts them: "ПАРЛ" is 8 bytes
  // of UTF-8 but 4 on the wire.
  if (wirePassword_.empty() || wirePassword_.size() > 4)
    throw std::invalid_argument("password must have 1 to 4 characters");
  // A '?' that appears only after conversion is taken as the mark of a character that Windows-1251
  // lacks; one the user typed is accepted.
  if (wirePassword_.find('?') != std::string::npos && opts_.password.find('?') == std::string::npos)
    throw std::invalid_argument("password must be UTF-8 text of characters Windows-1251 holds");
  if (opts_.baud < 0 || opts_.latencyMs < 0 || opts_.splitPauseMs < 0 || opts_.enqWaitMs < 0)
    throw std::invalid_argument("timing options must not be negative");
  if (opts_.faultRate < 0 || opts_.faultRate > 1) throw std::invalid_argument("fault rate must lie in 0..1");
  // Written as a negated range so that NaN, which fails every comparison, is refused as well.
  if (!(opts_.berOut >= 0 && opts_.berOut <= 1) || !(opts_.berIn >= 0 && opts_.berIn <= 1))
    throw std::invalid_argument("bit error rates must lie in 0..1");
  // 599 gives 65536 bytes and 600 gives 32768. An image file must have exactly this size, and
  // SetFram holds later images to it.
  size_t framSize = opts_.infoNumber < 600 ? 65536 : 32768;
  nvr_ = opts_.nvrFile.empty() ? Pattern(opts_.seed, 0x4E5652, kNvrSize) : LoadImage(opts_.nvrFile, kNvrSize);
  fram_ = opts_.framFile.empty() ? Pattern(opts_.seed, 0x4652414D, framSize) : LoadImage(opts_.framFile, framSize);
  rng_ = opts_.faultSeed;
  noiseOut_ = MakeNoise(opts_.berOut, opts_.seed, 0x4F7574);
  noiseIn_ = MakeNoise(opts_.berIn, opts_.seed, 0x496E);
  if (!opts_.traceFile.empty()) {
    // Empties the file once at the start; WriteTraceLine only appends to it.
    std::ofstream f(opts_.traceFile, std::ios::trunc);
    if (!f) throw std::runtime_error("cannot create trace file " + opts_.traceFile);
  }
}

// Defined here, where BitNoise is a complete type, as the unique_ptr members need in order to
// delete it.
Device::~Device() = default;

// Returns a copy made under the lock, so the caller's bytes stay as they are while requests go on
// writing.
std::vector<uint8_t> Device::Nvr() const {
  std::lock_guard l(mu_);
  return nvr_;
}

std::vector<uint8_t> Device::Fram() const {
  std::lock_guard l(mu_);
  return fram_;
}

int Device::FramSize() const {
  std::lock_guard l(mu_);
  return static_cast<int>(fram_.size());
}

// Throws on a wrong size and leaves the old contents alone; Process relies on the area having its
// full length.
void Device::SetNvr(std::vector<uint8_t> v) {
  std::lock_guard l(mu_);
  if (v.size() != nvr_.size()) throw std::invalid_argument("NVR image must hold 4096 bytes");
  nvr_ = std::move(v);
}

void Device::SetFram(std::vector<uint8_t> v) {
  std::lock_guard l(mu_);
  if (v.size() != fram_.size())
    throw std::invalid_argument("FRAM image must hold " + std::to_string(fram_.size()) + " bytes");
  fram_ = std::move(v);
}

bool Device::Save(const std::string& nvrPath, const std::string& framPath) const {
  std::lock_guard l(mu_);
  // Both files are attempted before the results are joined, so a failure with the first does not
  // cost the second. The lock spans both, which makes them a picture of one moment.
  bool a = SaveImage(nvrPath, nvr_);
  bool b = SaveImage(framPath, fram_);
  return a && b;
}

void Device::AddFault(Fault f) {
  std::lock_guard l(mu_);
  rules_.push_back(Rule{f, 0});
}

void Device::ClearFaults() {
  std::lock_guard l(mu_);
  rules_.clear();
}

std::vector<TraceEntry> Device::Trace() const {
  std::lock_guard l(mu_);
  return trace_;
}

// Resets the ENQ, NAK and flip counters along with the entries in memory. The trace file and the
// counts kept by the fault rules stay as they are.
void Device::ClearTrace() {
  std::lock_guard l(mu_);
  trace_.clear();
  enq_ = nak_ = 0;
  flips_ = {};
}

Flips Device::LineFlips() const {
  std::lock_guard l(mu_);
  return flips_;
}

// A quiet line returns before taking the lock. Otherwise the lock covers the generator's state as
// well as the totals.
int Device::Garble(Direction d, char* bytes, size_t n) {
  BitNoise* noise = d == Direction::In ? noiseIn_.get() : noiseOut_.get();
  if (!noise || n == 0) return 0;
  std::lock_guard l(mu_);
  int flipped = noise->Apply(bytes, n);
  (d == Direction::In ? flips_.in : flips_.out) += flipped;
  return flipped;
}

void Device::Record(TraceEntry e) {
  std::lock_guard l(mu_);
  // Has to come before the push, which moves the entry's contents away.
  WriteTraceLine(e);
  trace_.push_back(std::move(e));
}

int Device::EnqCount() const {
  std::lock_guard l(mu_);
  return enq_;
}

int Device::NakCount() const {
  std::lock_guard l(mu_);
  return nak_;
}

void Device::CountEnq() {
  std::lock_guard l(mu_);
  ++enq_;
}

void Device::CountNak() {
  std::lock_guard l(mu_);
  ++nak_;
}

// Called from Process with mu_ held. Each matching rule counts the request even when an earlier
// rule has already been chosen, so occurrence numbers do not shift with the other rules. *code is
// set only when a fault is returned.
std::optional<FaultKind> Device::PickFault(const Request& q, int* code) {
  const auto command = static_cast<uint8_t>(q.command);
  // Reads and writes carry their address second.
  const bool addressed = (command == kReadMem || command == kWriteMem) && q.params.size() >= 2;
  const std::optional<long> address = addressed ? Decimal(q.params[1]) : std::nullopt;
  std::optional<FaultKind> chosen;
  for (Rule& r : rules_) {
    if (r.f.command >= 0 && r.f.command != command) continue;
    // An empty address compares unequal to any number, so a rule with an address passes over
    // requests that carry none.
    if (r.f.address >= 0 && address != r.f.address) continue;
    int n = ++r.seen;
    // Occurrence 2 with count 5 fires for requests 2 to 6: at n = 7 the test 7 < 2 + 5 fails.
    // Count 0 has no end.
    bool fires = n >= r.f.occurrence && (r.f.count == 0 || n < r.f.occurrence + r.f.count);
    if (fires && !chosen) {
      chosen = r.f.kind;
      *code = r.f.code;
    }
  }
  if (opts_.faultRate > 0) {
    // Draw for every counted request so the sequence depends only on the seed
    // and the request count, not on which rules happened to fire.
    double u = static_cast<double>(NextRandom(rng_) >> 11) / 9007199254740992.0;
    const auto& kinds = opts_.faultKinds.empty() ? DefaultRandomKinds() : opts_.faultKinds;
    FaultKind k = kinds[NextRandom(rng_) % kinds.size()];
    // A rule takes precedence over the random draw. u lies in [0, 1), so a rate of 1 hits every
    // request that no rule has claimed.
    if (!chosen && u < opts_.faultRate) {
      chosen = k;
      *code = k == FaultKind::Late ? kRandomLateMs : opts_.randomErrorCode;
    }
  }
  return chosen;
}

// Holds mu_ throughout, so fault choice, memory access and answer are one step to other threads.
// Wrong check characters give error 7 and a wrong password error 6; neither reaches PickFault, so
// such requests advance no rule and touch no memory.
Plan Device::Process(const Request& r) {
  std::lock_guard l(mu_);
  // Error -1 remains when no answer is given, and the trace prints it as "--".
  TraceEntry e{r.id, static_cast<uint8_t>(r.command), r.params, -1, "", r.flipsIn, 0};
  Plan p;
  p.answer = true;
  Outcome out;
  bool lowerHex = opts_.lowerHex;
  if (!r.bccOk) {
    out.err = 7;
  } else if (!r.passwordOk) {
    out.err = 6;
  } else {
    int faultCode = 0;
    p.fault = PickFault(r, &faultCode);
    if (p.fault) e.fault = FaultKindName(*p.fault);
    if (p.fault == FaultKind::LowerHex) lowerHex = true;
    if (p.fault == FaultKind::Late) p.lateMs = faultCode;
    const auto& a = r.params;
    auto framSize = static_cast<long>(fram_.size());
    // Tested ahead of the Error fault, so a reset stays unanswered even when an error rule fires
    // for it.
    if (r.command == kReset) {
      p.answer = false;
    } else if (p.fault == FaultKind::Error) {
      // A refused command is not carried out.
      out.err = static_cast<uint8_t>(faultCode);
    } else if (r.command == kGetInfo) {
      if (a.size() == 1 && a[0] == "2")
        out.fields = {"2", std::to_string(opts_.infoNumber)};
      else
        out.err = 3;
    } else if (r.command == kGetExtError) {
      if (a.size() == 1 && a[0] == "1")
        out.fields = {"1", std::to_string(opts_.extError)};
      else if (a.size() == 1 && a[0] == "3")
        out.fields = {"3", Utf8To1251(opts_.extText.empty() ? "Реквизит 1008 не задан" : opts_.extText)};
      else
        out.err = 3;
    } else if (r.command == kReadMem) {
      auto addr = a.size() == 3 ? Decimal(a[1]) : std::nullopt;
      auto cnt = a.size() == 3 ? Decimal(a[2]) : std::nullopt;
      const uint8_t* src = nullptr;
      // addr is set only when there are three parameters, so a[0] exists here. src stays null for
      // each refused range: an NVR read of 2 bytes at 65535 would end at 65537, past the window's
      // end at 65536, and gets error 3.
      if (addr && cnt && *cnt >= 1 && *cnt <= 64) {
        if (a[0] == "3" && *addr >= kNvrBase && *addr + *cnt <= kNvrBase + kNvrSize)
          src = nvr_.data() + (*addr - kNvrBase);
        else if (a[0] == "2" && *addr + *cnt <= framSize)
          src = fram_.data() + *addr;
      }
      if (src) {
        // The count is at least 1, so there are at least two digits and size() - 2 below stays in
        // range. ShortData turns a one-byte read into an empty field.
        std::string data = HexBytes(src, static_cast<size_t>(*cnt), !lowerHex);
        // Data a broken device might send: one byte short, or a pair that is not hex.
        if (p.fault == FaultKind::ShortData) data.resize(data.size() - 2);
        if (p.fault == FaultKind::BadHex) data[data.size() - 2] = 'G';
        out.fields = {data};
      }
      else
        out.err = 3;
    } else if (r.command == kWriteMem) {
      // Selector "2" addresses FRAM where FRAM reaches; the NVR window
      // 0xF000..0xFFFF is only visible above a 32 KiB FRAM.
      auto addr = a.size() == 4 ? Decimal(a[1]) : std::nullopt;
      auto cnt = a.size() == 4 ? Decimal(a[2]) : std::nullopt;
      uint8_t* dst = nullptr;
      // The data must hold exactly two digits for each byte, and all of them are checked before
      // the first store, so a refused write changes nothing.
      if (a.size() == 4 && a[0] == "2" && addr && cnt && *cnt >= 1 && *cnt <= 64 &&
          a[3].size() == static_cast<size_t>(2 * *cnt) && std::all_of(a[3].begin(), a[3].end(), IsHexDigit)) {
        // Address 61440 with 64 bytes lands in a 64 KiB FRAM; with 32 KiB it becomes offset 0 of
        // NVR. A range that runs over the end of a 32 KiB FRAM fits neither case and is refused.
        if (*addr + *cnt <= framSize)
          dst = fram_.data() + *addr;
        else if (framSize <= kNvrBase && *addr >= kNvrBase && *addr + *cnt <= kNvrBase + kNvrSize)
          dst = nvr_.data() + (*addr - kNvrBase);
      }
      if (dst) {
        for (long i = 0; i < *cnt; ++i)
          dst[i] = static_cast<uint8_t>(HexValue(a[3][2 * i]) * 16 + HexValue(a[3][2 * i + 1]));
      } else {
        out.err = 3;
      }
    } else {
      out.err = 2;
    }
  }
  if (p.answer) {
    e.error = out.err;
    // Requests refused for check characters or password are answered too. Their p.fault is empty,
    // so none of the frame faults below applies.
    p.frame = BuildReply(r.id, r.code2, out.err, out.fields);
    if (p.fault == FaultKind::BadBcc) {
      // XOR with a nonzero constant always gives a different value: 41 becomes 1B.
      unsigned good = (HexValue(p.frame[p.frame.size() - 2]) << 4) | HexValue(p.frame.back());
      p.frame.replace(p.frame.size() - 2, 2, Hex2(good ^ 0x5A));
    } else if (p.fault == FaultKind::LowerBcc) {
      auto hasLetter = [](const std::string& f) {
        return f[f.size() - 2] > '9' || f[f.size() - 1] > '9';
      };
      // Lower-case digits only differ from upper case when there is a
      // letter; dropping the optional last FS changes the check value.
      if (!hasLetter(p.frame) && !out.fields.empty()) {
        // Leaving out one FS changes the check by XOR with 0x1C, so 31, which has no letter,
        // becomes 2D.
        std::string alt = BuildReply(r.id, r.code2, out.err, out.fields, false);
        if (hasLetter(alt)) p.frame = alt;
      }
      // With no letter in either form the frame goes out unchanged, and the trace says that the
      // fault had no effect.
      if (!hasLetter(p.frame)) e.fault += "(no letter)";
      for (size_t i = p.frame.size() - 2; i < p.frame.size(); ++i)
        if (p.frame[i] >= 'A' && p.frame[i] <= 'F') p.frame[i] = static_cast<char>(p.frame[i] - 'A' + 'a');
    } else if (p.fault == FaultKind::ForeignId) {
      // A stale reply to the previous request, with contents that would
      // visibly corrupt the host's result if it were taken.
      uint8_t id = r.id <= 0x20 ? 0x70 : static_cast<uint8_t>(r.id - 1);
      std::string code2 = r.command != 0 ? r.code2 : "01";
      std::vector<std::string> fields;
      if (r.command == kReadMem && out.err == 0) {
        std::string h = out.fields[0];
        // Replaces each digit by its complement to 15, so A becomes 5. No digit is its own
        // complement, hence every one differs from the true data. Index 1 takes the low digit of
        // the pair.
        for (char& c : h) c = Hex2(15 - HexValue(c))[1];
        fields = {h};
      } else if (r.command == kGetInfo && out.err == 0) {
        // Picks a number on the other side of 600, the limit that decides the FRAM size.
        fields = {"2", opts_.infoNumber < 600 ? "600" : "599"};
      } else if (r.command == kGetExtError && out.err == 0) {
        fields = {out.fields[0], "77"};
      }
      // Error 00 and matching check characters make the decoy a well-formed frame.
      p.decoy = BuildReply(id, code2, 0, fields);
    }
  }
  p.trace = std::move(e);
  return p;
}

// Record calls this with mu_ held, so lines do not mix. The file is opened and closed for each
// line, which hands every entry to the system before the call returns.
void Device::WriteTraceLine(const TraceEntry& e) {
  if (opts_.traceFile.empty()) return;
  std::ofstream f(opts_.traceFile, std::ios::app);
  f << "id=" << Hex2(e.id) << " cmd=" << Hex2(e.command)
    << " err=" << (e.error < 0 ? std::string("--") : Hex2(static_cast<unsigned>(e.error)))
    << " fault=" << (e.fault.empty() ? "none" : e.fault);
  // Only a noisy line's trace says so: a quiet one keeps its old lines.
  if (noiseIn_ || noiseOut_) f << " flips-in=" << e.flipsIn << " flips-out=" << e.flipsOut;
  f << " params=";
  for (size_t i = 0; i < e.params.size(); ++i) f << (i ? "," : "") << Escape(e.params[i]);
  f << '\n';
}

}  // namespace regemu
