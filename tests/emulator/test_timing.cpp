// Pacing and adapter latency.
#include "fixture.h"

using namespace host;

TEST(Timing, BaudPacingStretchesTheExchangeAndAcksEnqMeanwhile) {
  regemu::Options o;
  o.baud = 1200;
  PtyDevice d(o);
  std::string req = Request(0x20, 0x91, {"2", "0", "64"});
  // reply: STX id code err, 128 digits, FS, ETX, check
  const size_t replyLen = 1 + 1 + 2 + 2 + 128 + 1 + 1 + 2;
  const auto wire = Ms((req.size() + replyLen) * 10 * 1000 / 1200);
  auto t0 = Clock::now();
  d.line.Send(req);
  EXPECT_EQ(d.line.ReadChunk(Ms(100)), "") << "nothing before the wire time";
  d.line.Send(std::string(1, ENQ));
  EXPECT_EQ(d.line.ReadChunk(Ms(200)), std::string(1, ACK)) << "busy: ACK";
  auto r = ParseReply(d.line.ReadFrame(Ms(3000)));
  auto took = Clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(0), HexOf(d.dev.Fram(), 0, 64));
  EXPECT_GE(took, wire);
  EXPECT_LT(took, 2 * wire) << "paced twice over";
  EXPECT_EQ(d.dev.EnqCount(), 1);
}

TEST(Timing, LatencyDelaysEveryAnswerTwice) {
  regemu::Options o;
  // Long enough that the upper bound (six times the latency) leaves a
  // loaded machine more than a second.
  o.latencyMs = 300;
  PtyDevice d(o);
  auto t0 = Clock::now();
  auto r = d.line.Exchange(Request(0x20, 0x02, {"2"}), Ms(5000));
  auto first = Clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_GE(first, Ms(600));
  EXPECT_LT(first, Ms(1800));
  t0 = Clock::now();
  d.line.Send(std::string(1, ENQ));
  auto again = ParseReply(d.line.ReadFrame());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->raw, r->raw);
  EXPECT_GE(Clock::now() - t0, Ms(600));
}

TEST(Timing, NoPacingAnswersPromptly) {
  PtyDevice d;
  auto t0 = Clock::now();
  for (unsigned id = 0x20; id < 0x40; ++id) {
    ASSERT_TRUE(d.line.Exchange(Request(id, 0x91, {kNvrSel, NvrAddress(), "64"})));
  }
  // Paced as at 9600 baud they would take 5 s.
  EXPECT_LT(Clock::now() - t0, Ms(3000)) << "32 exchanges";
}
