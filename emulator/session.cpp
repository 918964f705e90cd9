/*
 * Plays the device's end of a conversation with one host. Bytes enter through Feed, a small state
 * machine collects them into request frames, the device turns each well-formed one into a plan,
 * and Schedule lays the reply out as timed pieces in queue_. Nothing here waits or sends: the
 * caller passes the time in, sleeps until NextDue and pops what has fallen due. Only the front of
 * queue_ is ever considered, so a piece held or not yet due keeps back those behind it. ENQ and
 * NAK from the host act on that same queue, releasing held pieces or repeating the last reply.
 */
#include <algorithm>

#include "engine.h"

namespace regemu::detail {

namespace {

// Bytes a host ignores while it waits for a frame to start: anything but
// STX, ENQ and ACK.
const std::string kNoise("\x00\x11\x13\x7F\xFFZz\x80", 8);

// Frames longer than this are not requests; drop them and hunt again.
constexpr size_t kMaxFrame = 8192;

Piece Make(std::string bytes, Clock::time_point due) {
  Piece pc;
  pc.bytes = std::move(bytes);
  pc.due = due;
  return pc;
}

}  // namespace

Session::Session(Device& d, Transport t) : dev_(d), transport_(t) {}

// Time the bytes take on a serial line at ten bits per byte: 96 bytes at 9600 baud give 96 * 10 *
// 1000000 / 9600 = 100000 microseconds, or 100 ms. The count is widened to 64 bits before
// multiplying, and a baud of zero or less turns line timing off instead of dividing by it.
Clock::duration Session::Wire(size_t bytes) const {
  int baud = dev_.options().baud;
  if (baud <= 0) return Clock::duration::zero();
  return std::chrono::microseconds(static_cast<int64_t>(bytes) * 10 * 1000000 / baud);
}

// Latency for both directions, added once to whatever answers the host.
Clock::duration Session::Latency2() const { return std::chrono::milliseconds(2 * dev_.options().latencyMs); }

void Session::Feed(std::string_view bytes, Clock::time_point now) {
  // Noise strikes each byte before the device's parser sees it.
  for (char c : bytes) {
    // The count runs on until OnFrame hands it to a request, so flips in stray bytes or in frames
    // dropped early are charged to the next request processed.
    flipsIn_ += dev_.Garble(Device::Direction::In, &c, 1);
    OnByte(c, now);
  }
}

// Applies outgoing noise when a piece is queued, not when it leaves, which is why Schedule can
// return the flip total at once. A null flips discards the count.
std::string Session::Sent(std::string bytes, int* flips) {
  int n = dev_.Garble(Device::Direction::Out, bytes.data(), bytes.size());
  if (flips) *flips += n;
  return bytes;
}

void Session::OnByte(char c, Clock::time_point now) {
  switch (state_) {
    case State::Hunting:
      if (c == kSTX) {
        ForgetReply();
        state_ = State::InFrame;
        frame_.clear();
        frameStart_ = now;
      } else if (c == kENQ) {
        OnEnq(now);
      } else if (c == kNAK) {
        OnNak(now);
      } else {
        ForgetReply();  // a request whose STX the line spoiled
      }
      return;
    case State::InFrame:
    case State::Check:
      if (c == kSTX) {  // an unfinished frame was abandoned; start over
        state_ = State::InFrame;
        frame_.clear();
        frameStart_ = now;
        return;
      }
      frame_ += c;
      // The size limit keeps a stream without ETX from growing frame_ without end.
      if (frame_.size() > kMaxFrame) {
        state_ = State::Hunting;
        return;
      }
      if (state_ == State::InFrame) {
        if (c == kETX) {
          state_ = State::Check;
          // The two check characters count this down 2, 1, 0; the second one completes the frame.
          checkLeft_ = 2;
        }
      } else if (--checkLeft_ == 0) {
        state_ = State::Hunting;
        OnFrame(now);
      }
      return;
  }
}

void Session::OnFrame(Clock::time_point now) {
  // frame_: password, id, code (2), parameters, ETX, check (2)
  const std::string& pw = dev_.WirePassword();
  const size_t n = pw.size();
  // The subtraction can't wrap: a frame gets here only after ETX and two check characters, so it
  // holds at least three bytes.
  const size_t bodyLen = frame_.size() - 3;
  // Too short for an id and a two-digit code after the password: dropped without a reply, as is a
  // code that isn't hex.
  if (bodyLen < n + 3) return;
  Request r;
  r.id = static_cast<uint8_t>(frame_[n]);
  r.code2 = frame_.substr(n + 1, 2);
  if (!IsHexDigit(r.code2[0]) || !IsHexDigit(r.code2[1])) return;
  r.command = HexValue(r.code2[0]) * 16 + HexValue(r.code2[1]);
  // The check covers everything after STX up to and including ETX. A mismatch is only noted in the
  // request, as is a wrong password; the device decides what to do about it.
  r.bccOk = frame_.substr(frame_.size() - 2) == Hex2(Xor(std::string_view(frame_).substr(0, frame_.size() - 2)));
  r.passwordOk = frame_.compare(0, n, pw) == 0;
  std::string_view rest = std::string_view(frame_).substr(n + 3, bodyLen - (n + 3));
  // Splits at FS. An FS at the very end adds no empty field, while two in a row do: "1 FS FS 2"
  // gives "1", "" and "2".
  while (!rest.empty()) {
    auto fs = rest.find(kFS);
    r.params.emplace_back(rest.substr(0, fs));
    rest = fs == std::string_view::npos ? std::string_view() : rest.substr(fs + 1);
  }
  // One more for the STX, which frame_ leaves out.
  r.wireBytes = frame_.size() + 1;
  r.flipsIn = flipsIn_;
  flipsIn_ = 0;
  Plan p = dev_.Process(r);
  // Scheduling comes before Record because the trace needs the outgoing flip count.
  p.trace.flipsOut = Schedule(p, r, now);
  dev_.Record(std::move(p.trace));
}

int Session::Schedule(const Plan& p, const Request& r, Clock::time_point now) {
  // A new request supersedes a reply still waiting for the host's ENQ.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [](const Piece& pc) { return pc.hold == Piece::Hold::UntilEnq; }),
               queue_.end());
  lastReply_.clear();
  busy_ = std::any_of(queue_.begin(), queue_.end(), [](const Piece& pc) { return pc.startsReply; });
  if (!p.answer) return 0;
  const bool drop = p.fault == FaultKind::Drop && transport_ == Transport::Tcp;
  // Drop has a connection to close only on TCP; elsewhere it acts like silence.
  if (p.fault == FaultKind::Silent || (p.fault == FaultKind::Drop && !drop)) return 0;
  int flips = 0;

  std::string lead;
  if (p.fault == FaultKind::Noise) lead = kNoise;
  if (p.fault == FaultKind::ForeignId) lead = p.decoy;
  size_t replyBytes = lead.size() + p.frame.size() + (p.fault == FaultKind::Enq || p.fault == FaultKind::AckFirst);
  // Line time runs from the frame's start, so time the request really spent arriving isn't charged
  // twice. At 9600 baud, a 30-byte request and a 66-byte reply are due 100 ms after the frame
  // began, plus latency; never before now plus latency.
  auto base = std::max(frameStart_ + Wire(r.wireBytes + replyBytes), now) + Latency2();
  if (p.fault == FaultKind::Late) base += std::chrono::milliseconds(p.lateMs);
  // Due times must not decrease along the queue, since only its front is looked at.
  if (!queue_.empty()) base = std::max(base, queue_.back().due);

  auto reply = [&](std::string bytes, Clock::time_point due) {
    Piece pc = Make(Sent(std::move(bytes), &flips), due);
    pc.startsReply = true;
    pc.reply = p.frame;
    return pc;
  };
  busy_ = true;
  if (drop) {
    Piece pc = Make("", base);
    pc.close = true;
    queue_.push_back(pc);
  } else if (p.fault == FaultKind::Enq) {
    Piece enq = Make(Sent(std::string(1, kENQ), &flips), base);
    enq.deviceEnq = true;
    queue_.push_back(enq);
    Piece rep = reply(p.frame, base + std::chrono::milliseconds(dev_.options().enqWaitMs));
    // Goes out after enqWaitMs even without a NAK; OnNak can only bring it forward.
    rep.hold = Piece::Hold::UntilNak;
    queue_.push_back(rep);
  } else if (p.fault == FaultKind::AckFirst) {
    queue_.push_back(Make(Sent(std::string(1, kACK), &flips), base));
    // No due time until OnEnq sets one. Such a piece is erased before a later request reads
    // queue_.back().due, which would otherwise put off every later reply forever.
    Piece rep = reply(p.frame, Clock::time_point::max());
    rep.hold = Piece::Hold::UntilEnq;
    queue_.push_back(rep);
  } else if (p.fault == FaultKind::Split) {
    // Cut in the middle and before the check characters: the host has to
    // wait inside a frame and again between ETX and its check characters.
    const auto pause = std::chrono::milliseconds(dev_.options().splitPauseMs);
    const std::string& f = p.frame;
    size_t mid = f.size() / 2, tail = f.size() - 2;
    queue_.push_back(reply(f.substr(0, mid), base));
    queue_.push_back(Make(Sent(f.substr(mid, tail - mid), &flips), base + pause));
    queue_.push_back(Make(Sent(f.substr(tail), &flips), base + 2 * pause));
  } else {
    queue_.push_back(reply(lead + p.frame, base));
  }
  return flips;
}

void Session::OnEnq(Clock::time_point now) {
  dev_.CountEnq();
  for (Piece& pc : queue_) {
    if (pc.hold == Piece::Hold::UntilEnq) {
      pc.hold = Piece::Hold::None;
      pc.due = now + Latency2() + Wire(1 + pc.bytes.size());
      return;
    }
  }
  if (busy_) {
    // Still working on the request: say so, unless the reply is about to
    // go out anyway.
    auto ackDue = now + Latency2() + Wire(2);
    // Goes to the front, ahead of the reply, and only if due earlier, which keeps the queue in
    // time order.
    if (queue_.empty() || queue_.front().due > ackDue) queue_.push_front(Make(Sent(std::string(1, kACK)), ackDue));
    return;
  }
  if (!queue_.empty()) return;  // in the middle of sending a reply
  // Idle line: repeats the last reply whole and without any lead bytes, with fresh noise applied.
  if (!lastReply_.empty()) queue_.push_back(Make(Sent(lastReply_), now + Latency2() + Wire(1 + lastReply_.size())));
}

void Session::ForgetReply() {
  if (dev_.options().idleEnqIgnored) lastReply_.clear();
}

void Session::OnNak(Clock::time_point now) {
  dev_.CountNak();
  if (!enqSent_) return;
  // One NAK answers one ENQ; further ones are counted but release nothing.
  enqSent_ = false;
  for (Piece& pc : queue_) {
    if (pc.hold == Piece::Hold::UntilNak) {
      pc.hold = Piece::Hold::None;
      pc.due = std::min(pc.due, now + Latency2());
      return;
    }
  }
}

bool Session::PopDue(Clock::time_point now, Piece& out) {
  if (queue_.empty()) return false;
  const Piece& f = queue_.front();
  if (f.hold == Piece::Hold::UntilEnq || f.due > now) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  if (out.startsReply) {
    // Later pieces of a split reply don't carry startsReply, so busy_ drops as soon as the first
    // part leaves.
    busy_ = std::any_of(queue_.begin(), queue_.end(), [](const Piece& pc) { return pc.startsReply; });
    lastReply_ = out.reply;
  }
  if (out.deviceEnq) enqSent_ = true;
  if (out.hold == Piece::Hold::UntilNak) enqSent_ = false;
  return true;
}

// Empty means no timer is needed: either nothing is queued or the front waits for the host's ENQ.
std::optional<Clock::time_point> Session::NextDue() const {
  if (queue_.empty() || queue_.front().hold == Piece::Hold::UntilEnq) return std::nullopt;
  return queue_.front().due;
}

}  // namespace regemu::detail
