// Fault rules: what each kind puts on the line, and which requests they hit.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fixture.h"

using namespace host;
using regemu::Fault;
using regemu::FaultKind;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The check characters a reply should carry, computed from the bytes as sent.
std::string CheckOf(const Reply& r) { return Hex(XorOf(r.raw.substr(1, r.raw.size() - 3))); }

// The returned object is built directly in the caller's variable, so the device the server was
// started with does not change its address.
PtyDevice WithFault(Fault f, regemu::Options o = {}) { return PtyDevice(std::move(o), {f}); }

// Asks for 16 bytes at 256, both in decimal. The answer is one field of 32 hex digits, which the
// tests compare with HexOf(d.dev.Fram(), 256, 16).
std::string Read16(unsigned id) {
  return Request(id, 0x91, {"2", "256", "16"});
}

}  // namespace

TEST(Faults, ParseFaultRules) {
  enum class Outcome { Accepted, Refused };
  struct Case {
    const char* text;
    Outcome outcome;
    FaultKind kind = {};  // the rule an accepted text gives
    int command = 0, occurrence = 0, count = 0, code = 0;
    // -1 stands for a rule without an address, since 0 is a real one: "any@0:2+:silent" gives 0.
    long address = -1;
  };
  using enum Outcome;
  // A rule reads command[@address]:occurrence[+count]:kind[=code]. The command is two hex digits
  // or "any" (-1); the other numbers are decimal, so "010" is 10 and "0x10" is refused.
  // "91:2+5:error=1" hits the 2nd to the 6th request with command 91. A count of 0 means without
  // end, as "4+" and "every" give it. Error codes run from 1 to 255 and delays from 1 to 60000;
  // the other kinds take no code.
  const Case cases[] = {
      {.text = "91:3:silent", .outcome = Accepted, .kind = FaultKind::Silent,
       .command = 0x91, .occurrence = 3, .count = 1, .code = 0},
      {.text = "91:2+5:error=1", .outcome = Accepted, .kind = FaultKind::Error,
       .command = 0x91, .occurrence = 2, .count = 5, .code = 1},
      {.text = "any:every:noise", .outcome = Accepted, .kind = FaultKind::Noise,
       .command = -1, .occurrence = 1, .count = 0, .code = 0},
      {.text = "97:4+:error=240", .outcome = Accepted, .kind = FaultKind::Error,
       .command = 0x97, .occurrence = 4, .count = 0, .code = 240},
      {.text = "91:02+010:error=016", .outcome = Accepted, .kind = FaultKind::Error,
       .command = 0x91, .occurrence = 2, .count = 10, .code = 16},
      {.text = "0a:1:lowerhex", .outcome = Accepted, .kind = FaultKind::LowerHex,
       .command = 0x0A, .occurrence = 1, .count = 1, .code = 0},
      {.text = "02:1:ackfirst", .outcome = Accepted, .kind = FaultKind::AckFirst,
       .command = 2, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:enq", .outcome = Accepted, .kind = FaultKind::Enq,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:badbcc", .outcome = Accepted, .kind = FaultKind::BadBcc,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:lowerbcc", .outcome = Accepted, .kind = FaultKind::LowerBcc,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:foreignid", .outcome = Accepted, .kind = FaultKind::ForeignId,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:split", .outcome = Accepted, .kind = FaultKind::Split,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "any:1:drop", .outcome = Accepted, .kind = FaultKind::Drop,
       .command = -1, .occurrence = 1, .count = 1, .code = 0},
      {.text = "91:2:shortdata", .outcome = Accepted, .kind = FaultKind::ShortData,
       .command = 0x91, .occurrence = 2, .count = 1, .code = 0},
      {.text = "91:2:badhex", .outcome = Accepted, .kind = FaultKind::BadHex,
       .command = 0x91, .occurrence = 2, .count = 1, .code = 0},
      {.text = "91@61504:every:error=3", .outcome = Accepted, .kind = FaultKind::Error,
       .command = 0x91, .occurrence = 1, .count = 0, .code = 3, .address = 61504},
      {.text = "any@0:2+:silent", .outcome = Accepted, .kind = FaultKind::Silent,
       .command = -1, .occurrence = 2, .count = 0, .code = 0, .address = 0},
      {.text = "97@0064:1:badbcc", .outcome = Accepted, .kind = FaultKind::BadBcc,
       .command = 0x97, .occurrence = 1, .count = 1, .code = 0, .address = 64},
      {.text = "02:1:late=300", .outcome = Accepted, .kind = FaultKind::Late,
       .command = 0x02, .occurrence = 1, .count = 1, .code = 300},
      {.text = "91@0:every:late=60000", .outcome = Accepted, .kind = FaultKind::Late,
       .command = 0x91, .occurrence = 1, .count = 0, .code = 60000, .address = 0},
      {.text = "02:1:late", .outcome = Refused},
      {.text = "02:1:late=0", .outcome = Refused},
      {.text = "02:1:late=60001", .outcome = Refused},
      {.text = "02:1:late=0x10", .outcome = Refused},
      {.text = "02:1:silent=300", .outcome = Refused},
      {.text = "91@:1:silent", .outcome = Refused},
      {.text = "91@0x40:1:silent", .outcome = Refused},
      {.text = "91@-64:1:silent", .outcome = Refused},
      {.text = "91@64@128:1:silent", .outcome = Refused},
      {.text = "@64:1:silent", .outcome = Refused},
      {.text = "91:0:silent", .outcome = Refused},
      {.text = "91:1+0:silent", .outcome = Refused},
      {.text = "9:1:silent", .outcome = Refused},
      {.text = "991:1:silent", .outcome = Refused},
      {.text = "xx:1:silent", .outcome = Refused},
      {.text = "91:1:error", .outcome = Refused},
      {.text = "91:1:error=0", .outcome = Refused},
      {.text = "91:1:error=256", .outcome = Refused},
      {.text = "97:4+:error=0xF0", .outcome = Refused},
      {.text = "91:0x2:silent", .outcome = Refused},
      {.text = "91:2+0x5:silent", .outcome = Refused},
      {.text = "91:+2:silent", .outcome = Refused},
      {.text = "91:2+-1:silent", .outcome = Refused},
      {.text = "91:1:silent=3", .outcome = Refused},
      {.text = "91:1:loud", .outcome = Refused},
      {.text = "91:silent", .outcome = Refused},
      {.text = "91:a:silent", .outcome = Refused},
      {.text = "", .outcome = Refused},
  };
  for (const auto& c : cases) {
    std::string err;
    auto f = regemu::ParseFault(c.text, &err);
    // Must be an ASSERT: the checks below dereference f, which is empty when a text was refused
    // against expectation.
    ASSERT_EQ(f.has_value(), c.outcome == Accepted) << c.text;
    if (c.outcome == Refused) {
      // A refusal has to come with a reason in err.
      EXPECT_FALSE(err.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(f->kind, c.kind) << c.text;
    EXPECT_EQ(f->command, c.command) << c.text;
    EXPECT_EQ(f->occurrence, c.occurrence) << c.text;
    EXPECT_EQ(f->count, c.count) << c.text;
    EXPECT_EQ(f->code, c.code) << c.text;
    EXPECT_EQ(f->address, c.address) << c.text;
    // The name must parse back to the same kind, so a kind added to one of the two functions has
    // to be added to the other.
    EXPECT_EQ(regemu::ParseFaultKind(regemu::FaultKindName(f->kind)), f->kind);
  }
}

TEST(Faults, ErrorRefusesTheCommand) {
  auto d = WithFault({.kind = FaultKind::Error, .command = 0x97, .occurrence = 1, .count = 1, .code = 0x42});
  // auto makes a copy, so the comparison after the refused write is between the memory before and
  // the memory after.
  auto fram = d.dev.Fram();
  auto r = d.line.Exchange(Request(0x20, 0x97, {"2", "0", "1", "5A"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 0x42u);
  EXPECT_TRUE(r->fields.empty());
  EXPECT_EQ(d.dev.Fram(), fram);
  // The rule had a count of 1 and is used up, so the same write now succeeds. This shows that the
  // first one failed because of the rule and not because of its parameters.
  r = d.line.Exchange(Request(0x21, 0x97, {"2", "0", "1", "5A"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 0u);
  EXPECT_EQ(d.dev.Fram()[0], 0x5A);
}

TEST(Faults, SilentCarriesOutTheCommandButNeverAnswers) {
  auto d = WithFault({.kind = FaultKind::Silent, .command = 0x97});
  d.line.Send(Request(0x20, 0x97, {"2", "7", "1", "C3"}));
  EXPECT_EQ(d.line.ReadQuiet(Ms(300)), "");
  d.line.Send(std::string(1, ENQ));
  EXPECT_EQ(d.line.ReadQuiet(Ms(300)), "") << "silent to ENQ as well";
  // The byte has changed although no reply came. A host that repeats a write after a time-out may
  // therefore repeat one that was carried out.
  EXPECT_EQ(d.dev.Fram()[7], 0xC3);
  auto r = d.line.Exchange(Request(0x21, 0x02, {"2"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 0x21u);
}

// A pty has no connection to close, so a drop shows as a missing answer, and the same channel
// serves the next request.
TEST(Faults, DropOnAPtyIsSilent) {
  auto d = WithFault({.kind = FaultKind::Drop, .command = 0x02});
  d.line.Send(Request(0x20, 0x02, {"2"}));
  EXPECT_EQ(d.line.ReadQuiet(Ms(300)), "");
  EXPECT_TRUE(d.line.Exchange(Request(0x21, 0x02, {"2"})));
}

TEST(Faults, FrameLevelFaults) {
  // Each kind, applied to a 16-byte FRAM read; the reply's frame is checked
  // against what the kind promises.
  for (FaultKind k : {FaultKind::Noise, FaultKind::BadBcc, FaultKind::LowerHex, FaultKind::ForeignId}) {
    auto d = WithFault({.kind = k, .command = 0x91});
    std::string want = HexOf(d.dev.Fram(), 256, 16);
    d.line.Send(Read16(0x33));
    // ReadQuiet rather than ReadFrame, because ForeignId sends two frames and the second one is
    // needed below.
    std::string bytes = d.line.ReadQuiet();
    auto r = ParseReply(bytes);
    ASSERT_TRUE(r) << regemu::FaultKindName(k);
    std::string name = regemu::FaultKindName(k);
    switch (k) {
      case FaultKind::Noise:
        EXPECT_FALSE(r->prefix.empty());
        // ParseReply ends the prefix at the first STX, so the search can only find ENQ or ACK
        // here. Noise must not hold them, as a host would take them for signals: PatientExchange
        // answers an ENQ with NAK.
        EXPECT_EQ(r->prefix.find_first_of(std::string{STX, ENQ, ACK}), std::string::npos);
        EXPECT_TRUE(r->checkOk);
        EXPECT_EQ(r->fields.at(0), want);
        break;
      case FaultKind::BadBcc:
        EXPECT_FALSE(r->checkOk);
        // The wrong check characters are still two upper-case hex digits, so a host finds the
        // fault by computing the value and not by the form.
        EXPECT_TRUE(std::all_of(r->check.begin(), r->check.end(), [](char c) { return std::isxdigit(c) && !std::islower(c); }));
        EXPECT_EQ(r->fields.at(0), want);
        break;
      case FaultKind::LowerHex:
        // The check characters are computed over the lower-case digits as sent, so the frame
        // itself is valid.
        EXPECT_TRUE(r->checkOk);
        EXPECT_EQ(r->fields.at(0), Lower(want));
        EXPECT_NE(r->fields.at(0), want) << "test data should hold a letter digit";
        break;
      case FaultKind::ForeignId: {
        // first a well-formed reply with the previous id, then the real one
        EXPECT_TRUE(r->checkOk);
        // The id before the request's own: 0x33 gives 0x32.
        EXPECT_EQ(r->id, 0x32u);
        EXPECT_EQ(r->code, 0x91u);
        EXPECT_NE(r->fields.at(0), want);
        // The prefix and the raw frame together are what the first parse used up, so the real
        // reply starts right after them.
        auto real = ParseReply(bytes.substr(r->prefix.size() + r->raw.size()));
        ASSERT_TRUE(real);
        EXPECT_TRUE(real->checkOk);
        EXPECT_EQ(real->id, 0x33u);
        EXPECT_EQ(real->fields.at(0), want);
        break;
      }
      default:
        break;
    }
    auto t = d.dev.Trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].fault, name);
    // only the first read is hit
    auto next = d.line.Exchange(Read16(0x34));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->checkOk && next->prefix.empty() && next->id == 0x34u && next->fields.at(0) == want) << name;
  }
}

TEST(Faults, ForeignIdKeepsTheCommandCodeNonZeroAndWrapsTheId) {
  // A count of 2 covers both requests of this test, the one with command 00 and the info request.
  auto d = WithFault({.kind = FaultKind::ForeignId, .command = -1, .occurrence = 1, .count = 2});
  d.line.Send(Request(0x20, 0x00, {}));
  std::string bytes = d.line.ReadQuiet();
  auto decoy = ParseReply(bytes);
  ASSERT_TRUE(decoy);
  // Ids run from 0x20 to 0x70, so the one before 0x20 wraps round to 0x70 instead of becoming
  // 0x1F.
  EXPECT_EQ(decoy->id, 0x70u);
  EXPECT_NE(decoy->code, 0u);
  auto real = ParseReply(bytes.substr(decoy->prefix.size() + decoy->raw.size()));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->id, 0x20u);
  EXPECT_EQ(real->code, 0u);
  // The real reply refuses command 00 with error 2. The decoy before it carries a code other than
  // 0, so the two differ in more than the id.
  EXPECT_EQ(real->err, 2u);
  // a decoy info reply names the other memory size
  d.line.Send(Request(0x21, 0x02, {"2"}));
  decoy = ParseReply(d.line.ReadQuiet());
  ASSERT_TRUE(decoy);
  EXPECT_EQ(decoy->id, 0x20u);
  // The device itself reports "599", as the LowerBcc test expects. A host that does not compare
  // ids would take the decoy's "600" and with it the larger memory.
  EXPECT_EQ(decoy->fields, (std::vector<std::string>{"2", "600"}));
}

// The device can choose between two forms of the frame, with and without the final FS, whose check
// values differ by 0x1C. For id 0x20 the full frame gives 26, which has no letter, and the one
// without FS gives 3A, so the FS is dropped and "3a" is sent. For id 0x22 the values are 24 and
// 38: neither has a letter, and the trace says so.
TEST(Faults, LowerBccUsesLowerCaseAndForcesALetterWhereItCan) {
  auto d = WithFault({.kind = FaultKind::LowerBcc, .command = 0x02, .occurrence = 1, .count = 0});
  auto hasLetter = [](const std::string& s) { return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(c); }); };
  int droppedFs = 0, noLetter = 0;
  for (unsigned id = 0x20; id <= 0x70; ++id) {
    auto r = d.line.Exchange(Request(id, 0x02, {"2"}));
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->check, Lower(CheckOf(*r))) << id;
    // The fields come out the same in both forms, as ParseReply ends the last field at an FS or at
    // the end of the data.
    EXPECT_EQ(r->fields, (std::vector<std::string>{"2", "599"}));
    // The raw frame ends in ETX and two check characters, so the fourth byte from the end is the
    // final FS, if there is one.
    bool finalFs = r->raw[r->raw.size() - 4] == FS;
    droppedFs += !finalFs;
    // The other form of the frame (with or without the final FS) differs in
    // its check value by FS.
    std::string other = Hex(XorOf(r->raw.substr(1, r->raw.size() - 3)) ^ FS);
    if (!finalFs) {
      EXPECT_FALSE(hasLetter(other)) << "FS dropped although not needed, id " << id;
    }
    if (!hasLetter(r->check)) {
      ++noLetter;
      EXPECT_FALSE(hasLetter(other)) << "a letter was possible, id " << id;
      EXPECT_EQ(d.dev.Trace().back().fault, "lowerbcc(no letter)") << id;
    } else {
      EXPECT_EQ(d.dev.Trace().back().fault, "lowerbcc") << id;
    }
  }
  EXPECT_GT(droppedFs, 0) << "some ids need the final FS dropped";
  // The loop runs over 81 ids, 0x20 to 0x70 inclusive, so this asks for at least one reply with a
  // letter in its check.
  EXPECT_LT(noLetter, 81);
}

TEST(Faults, AckFirstWaitsForTheHostsEnq) {
  auto d = WithFault({.kind = FaultKind::AckFirst, .command = 0x91});
  d.line.Send(Read16(0x40));
  // The quiet time after the ACK shows that the reply is held back until the ENQ and is not merely
  // slow.
  EXPECT_EQ(d.line.ReadQuiet(Ms(300)), std::string(1, ACK));
  d.line.Send(std::string(1, ENQ));
  auto r = ParseReply(d.line.ReadFrame());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 0x40u);
  EXPECT_EQ(r->fields.at(0), HexOf(d.dev.Fram(), 256, 16));
  // The ENQ fetches the held reply once; a second copy would turn up here.
  EXPECT_EQ(d.line.ReadQuiet(), "");
}

// The reply to 0x40 is still pending when the request 0x41 arrives. It must be thrown away: sent
// later, it would stand before the new reply or follow it, and the two quiet checks look for both.
TEST(Faults, AckFirstReplyIsAbandonedByANewRequest) {
  auto d = WithFault({.kind = FaultKind::AckFirst, .command = 0x91});
  d.line.Send(Read16(0x40));
  EXPECT_EQ(d.line.ReadQuiet(), std::string(1, ACK));
  auto r = d.line.Exchange(Read16(0x41));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->prefix.empty());
  EXPECT_EQ(r->id, 0x41u);
  EXPECT_EQ(d.line.ReadQuiet(), "");
}

TEST(Faults, EnqBeforeTheReply) {
  for (bool answerNak : {true, false}) {
    regemu::Options o;
    // The two waits make the cases distinct. With 20 s the reply can come within the 10 s read
    // limit only if the NAK releases it; with 200 ms it comes without any NAK.
    o.enqWaitMs = answerNak ? 20000 : 200;
    auto d = WithFault({.kind = FaultKind::Enq, .command = 0x02}, o);
    auto t0 = Clock::now();
    d.line.Send(Request(0x20, 0x02, {"2"}));
    // Takes the ENQ off the line by itself, which is why the reply's prefix is expected to be
    // empty.
    EXPECT_EQ(d.line.ReadChunk(Ms(1000)), std::string(1, ENQ));
    if (answerNak) d.line.Send(std::string(1, NAK));
    auto r = ParseReply(d.line.ReadFrame(Ms(10000)));
    auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << answerNak;
    EXPECT_TRUE(r->prefix.empty());
    EXPECT_EQ(r->id, 0x20u);
    if (answerNak) {
      EXPECT_LT(took, Ms(5000)) << "NAK releases the reply, not the 20 s wait";
      EXPECT_EQ(d.dev.NakCount(), 1);
    } else {
      // The clock was started before the request was sent, so the measured time cannot fall short
      // of the device's wait, however loaded the machine is.
      EXPECT_GE(took, Ms(200)) << "without NAK the reply waits out the time-out";
    }
  }
}

TEST(Faults, SplitSendsThreePiecesWithPauses) {
  regemu::Options o;
  // Pauses long enough that a reader on a loaded machine still takes the
  // pieces apart.
  o.splitPauseMs = 250;
  auto d = WithFault({.kind = FaultKind::Split, .command = 0x91}, o);
  d.line.Send(Read16(0x20));
  std::vector<std::string> pieces;
  std::vector<Clock::time_point> at;
  // The 800 ms must stay well above the 250 ms pause, or the loop would take a pause for the end
  // and miss the later pieces.
  for (std::string c; !(c = d.line.ReadChunk(Ms(800))).empty();) {
    pieces.push_back(c);
    at.push_back(Clock::now());
  }
  ASSERT_EQ(pieces.size(), 3u);
  // Below the 250 ms pause on purpose: when the reader notices one piece late and the next one on
  // time, the gap it measures is shorter than the real one.
  EXPECT_GE(at[1] - at[0], Ms(200));
  EXPECT_GE(at[2] - at[1], Ms(200));
  EXPECT_EQ(pieces[2].size(), 2u) << "the check characters come last";
  EXPECT_EQ(pieces[1].back(), ETX);
  auto r = ParseReply(pieces[0] + pieces[1] + pieces[2]);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->checkOk);
  EXPECT_EQ(r->fields.at(0), HexOf(d.dev.Fram(), 256, 16));
}

// Each rule counts its own matches, also when the other one supplies the error: the any rule has
// counted the reads that the first rule refused. Were it to count just the requests left to it,
// read 4 would be its 3rd match by another route and the numbering in the steps would no longer
// hold.
TEST(Faults, OccurrencesCountPerRuleAndFirstRuleWins) {
  PtyDevice d;
  // the 2nd and 3rd read
  d.dev.AddFault({.kind = FaultKind::Error, .command = 0x91, .occurrence = 2, .count = 2, .code = 5});
  // the 3rd request on, any command
  d.dev.AddFault({.kind = FaultKind::Error, .command = -1, .occurrence = 3, .count = 0, .code = 9});
  // A read with wrong check characters is not counted.
  std::string bad = Read16(0x20);
  // Changes the last check character to another hex digit whatever it was, so the frame stays well
  // formed and its check is wrong.
  bad.back() = bad.back() == '0' ? '1' : '0';
  // What each step sends: a 16-byte read, an info request, or that read
  // with wrong check characters (refused with error 7).
  enum class Sent { Read, Info, BadRead };
  struct Step {
    Sent request;
    unsigned err;  // the error code of the reply
  };
  using enum Sent;
  const Step steps[] = {
      {.request = BadRead, .err = 7},  // not counted
      {.request = Read, .err = 0},     // read 1, any 1
      {.request = Info, .err = 0},     //         any 2
      {.request = Read, .err = 5},     // read 2, any 3: first rule wins
      {.request = Read, .err = 5},     // read 3, any 4
      {.request = Read, .err = 9},     // read 4, any 5
      {.request = Info, .err = 9},     //         any 6
  };
  unsigned id = 0x20;
  for (const auto& s : steps) {
    // The prepared bad frame carries id 0x20, which is also the id of the first step, the one
    // place it is used.
    std::string req = s.request == BadRead ? bad : s.request == Read ? Read16(id) : Request(id, 0x02, {"2"});
    auto r = d.line.Exchange(req);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->err, s.err) << "step with id " << Hex(id);
    ++id;
  }
  // The any rule has no end and would go on answering 9; the read below succeeds because the rules
  // are gone.
  d.dev.ClearFaults();
  auto r = d.line.Exchange(Read16(0x50));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 0u);
}

// A rule on an address meets every attempt at that chunk, however often it
// is asked again, and counts nothing else: a run meant to fail there fails
// whatever the host's timing made it resend before.
TEST(Faults, AnAddressRuleMeetsEveryAttemptAtItsChunkAndNothingElse) {
  PtyDevice d;
  // Just reads that start at 256 advance this rule's count. With occurrence 2 and count 0 it lets
  // the first of them pass and refuses those that follow.
  d.dev.AddFault({.kind = FaultKind::Error, .command = 0x91, .occurrence = 2, .count = 0, .code = 3, .address = 256});
  d.dev.AddFault({.kind = FaultKind::Error, .command = -1, .occurrence = 1, .count = 1, .code = 9, .address = 512});
  struct Step {
    std::vector<std::string> params;  // of a read (91), or of a write (97) when four
    unsigned err;
  };
  // 32 hex digits are the 16 bytes the writes below announce.
  const std::string data(32, 'A');
  const Step steps[] = {
      {.params = {"2", "256", "16"}, .err = 0},        // the first at 256: not yet
      {.params = {"2", "272", "16"}, .err = 0},        // another address: not counted
      {.params = {"2", "256", "16"}, .err = 3},        // the second at 256
      {.params = {"2", "256", "16"}, .err = 3},        // and every one after it
      {.params = {"2", "256", "16", data}, .err = 0},  // a write there: another command
      {.params = {"2", "512", "16", data}, .err = 9},  // any command at 512, once
      {.params = {"2", "512", "16"}, .err = 0},
      {.params = {"2", "256", "16"}, .err = 3},
  };
  unsigned id = 0x20;
  for (const auto& s : steps) {
    // The fourth parameter is the data, so its presence turns the step into a write.
    auto r = d.line.Exchange(Request(id, s.params.size() == 4 ? 0x97 : 0x91, s.params));
    ASSERT_TRUE(r) << Hex(id);
    EXPECT_EQ(r->err, s.err) << "step with id " << Hex(id);
    ++id;
  }
  // A request without an address is no request at one.
  auto info = d.line.Exchange(Request(id, 0x02, {"2"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->err, 0u);
}

// A late reply is the same reply, only later: no sooner than its delay, and
// the request after it is answered at once again. Lower bounds only, which
// no load on the machine can break.
TEST(Faults, ALateReplyComesNoSoonerThanItsDelay) {
  auto d = WithFault({.kind = FaultKind::Late, .command = 0x02, .occurrence = 1, .count = 1, .code = 700});
  auto t0 = Clock::now();
  d.line.Send(Request(0x20, 0x02, {"2"}));
  // The limit lies far above the 700 ms delay, so a slow machine does not turn a late reply into a
  // missing one.
  auto r = ParseReply(d.line.ReadFrame(Ms(20000)));
  EXPECT_GE(Clock::now() - t0, Ms(700));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 0x20u);
  EXPECT_EQ(r->err, 0u);
  ASSERT_EQ(r->fields.size(), 2u);
  EXPECT_EQ(r->fields.at(0), "2");
  ASSERT_EQ(d.dev.Trace().size(), 1u);
  EXPECT_EQ(d.dev.Trace().at(0).fault, "late");
  // Once only: the next request meets no fault.
  auto again = d.line.Exchange(Request(0x21, 0x02, {"2"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fields, r->fields);
  ASSERT_EQ(d.dev.Trace().size(), 2u);
  // An empty fault name in the trace is a request that was answered normally.
  EXPECT_EQ(d.dev.Trace().at(1).fault, "");
}

namespace {

// A host that copes with every fault a correct link copes with: it answers
// the device's ENQ with NAK, sends ENQ after an ACK or a quiet spell, and
// skips replies with a foreign id. Returns the accepted reply.
std::optional<Reply> PatientExchange(const Channel& line, unsigned id, const std::string& request) {
  line.Send(request);
  std::string buf;
  // The count is not reset when data arrives: four quiet spells of 120 ms in the whole exchange
  // end it, which bounds the waiting even when foreign replies keep coming.
  for (int quiet = 0; quiet < 4;) {
    std::string c = line.ReadChunk(Ms(120));
    if (c.empty()) {
      ++quiet;
      // Releases a reply held back after an ACK. The ACK itself needs no handling, as it is
      // dropped with the other bytes before STX.
      line.Send(std::string(1, ENQ));
      continue;
    }
    buf += c;
    for (;;) {
      auto stx = buf.find(STX);
      // Without an STX, substr takes the whole buffer, so an ENQ that arrives alone is seen as
      // well.
      std::string lead = buf.substr(0, stx);
      if (lead.find(ENQ) != std::string::npos) line.Send(std::string(1, NAK));
      if (stx == std::string::npos) {
        // What is left is noise, an ACK or an ENQ already answered; kept, the ENQ would be
        // answered again with the next chunk.
        buf.clear();
        break;
      }
      // Removes the bytes before STX even when the frame is still incomplete, for the same reason,
      // and makes the buffer start with the frame.
      buf.erase(0, stx);
      if (!HasCompleteFrame(buf)) break;
      auto r = ParseReply(buf);
      // The buffer starts at STX, so the raw size is exactly the frame's length and a following
      // frame stays for the next pass. That is how the real reply behind a foreign one is reached.
      buf.erase(0, r->raw.size());
      if (r->id == id) return r;
    }
  }
  return std::nullopt;
}

// Sends n reads to a device whose faults come from the seed and rate alone, checks each reply
// against the fault the trace names, and returns those names in order, with "" for a request that
// met none.
std::vector<std::string> FaultSequence(uint32_t seed, double rate, std::vector<FaultKind> kinds, int n) {
  regemu::Options o;
  o.faultRate = rate;
  o.faultSeed = seed;
  o.faultKinds = std::move(kinds);
  PtyDevice d(o);
  std::string want = HexOf(d.dev.Fram(), 256, 16);
  for (int i = 0; i < n; ++i) {
    unsigned id = 0x20 + static_cast<unsigned>(i);
    auto r = PatientExchange(d.line, id, Request(id, 0x91, {"2", "256", "16"}));
    EXPECT_TRUE(r) << i;
    if (!r) continue;
    const std::string fault = d.dev.Trace().back().fault;
    if (fault == "error") {
      // A random error carries no code of its own choosing in the options; the device answers with
      // 0xF0, and there is no data to compare.
      EXPECT_EQ(r->err, 0xF0u);
    } else {
      // The check fails for badbcc and nothing else. The data is right in value for all these
      // faults, and differs in its letters for lowerhex alone, which needs a letter digit in the
      // 16 bytes read.
      EXPECT_EQ(r->checkOk, fault != "badbcc") << i;
      EXPECT_EQ(Lower(r->fields.at(0)), Lower(want)) << i;
      EXPECT_EQ(r->fields.at(0) == want, fault != "lowerhex") << i;
    }
  }
  std::vector<std::string> seq;
  for (const auto& e : d.dev.Trace()) seq.push_back(e.fault);
  return seq;
}

}  // namespace

TEST(Faults, RandomFaultsAreDeterministicForASeed) {
  const std::vector<FaultKind> kinds = {FaultKind::Error, FaultKind::BadBcc, FaultKind::LowerHex};
  auto a = FaultSequence(7, 0.5, kinds, 24);
  auto b = FaultSequence(7, 0.5, kinds, 24);
  auto c = FaultSequence(8, 0.5, kinds, 24);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int hit = static_cast<int>(std::count_if(a.begin(), a.end(), [](const std::string& f) { return !f.empty(); }));
  // At a rate of 0.5 about 12 of the 24 requests should be hit, so the bounds are wide. The seed
  // is fixed, so the number does not vary between runs.
  EXPECT_GT(hit, 4);
  EXPECT_LT(hit, 20);
  for (const auto& f : a) EXPECT_TRUE(f.empty() || f == "error" || f == "badbcc" || f == "lowerhex") << f;
  auto none = FaultSequence(7, 0, kinds, 6);
  EXPECT_EQ(std::count(none.begin(), none.end(), ""), 6);
}

// An empty list of kinds selects the device's default ones, and a rate of 1.0 puts a fault on each
// request. PatientExchange gets its reply through all of them without sending a request twice; a
// default kind that needed a repeat would fail inside FaultSequence.
TEST(Faults, DefaultRandomKindsAreSurvivableWithoutRepeating) {
  auto seq = FaultSequence(3, 1.0, {}, 30);
  std::vector<std::string> kinds(seq.begin(), seq.end());
  // unique removes equal neighbours only, so the names are sorted first; the expected list is
  // therefore in alphabetical order, and 30 requests must have drawn each name in it at least
  // once.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"ackfirst", "enq", "foreignid", "lowerhex", "noise"}));
}
