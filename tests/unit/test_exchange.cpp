#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "LinkFixture.h"

namespace {

const std::string STX = "\x02", ETX = "\x03", ENQ = "\x05", ACK = "\x06", NAK = "\x15", FS = "\x1C";

TEST(RequestFrame, GetInfoGoldenBytes) {
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_EQ(BuildRequestFrame(0x20, COMM_GetInfo, p, "KVTA", true), STX + "KVTA 022" + FS + ETX + "07");
}

TEST(RequestFrame, EmptyParameterIsALoneSeparatorAndCyrillicIsCp866) {
  std::vector<std::string> p;
  p.push_back("");
  p.push_back("Привет");
  const std::string frame = BuildRequestFrame(0x41, COMM_PrintText, p, "KVTA", true);
  EXPECT_EQ(frame.substr(0, 9), STX + "KVTA" + "A" + "40" + FS);
  EXPECT_EQ(frame.substr(9, 7), "\x8F\xE0\xA8\xA2\xA5\xE2" + FS);
  std::vector<std::string> none;
  EXPECT_EQ(BuildRequestFrame(0x20, COMM_GetState, none, "KVTA", true).substr(0, 9), STX + "KVTA 00" + ETX);
  // The parameters in Windows-1251 when the configuration asks for it.
  EXPECT_EQ(BuildRequestFrame(0x41, COMM_PrintText, p, "KVTA", false).substr(9, 7), "\xCF\xF0\xE8\xE2\xE5\xF2" + FS);
}

TEST(AnalyzeCommand, SplitsFieldsAndChecksTheFrame) {
  std::vector<std::string> p;
  uint8_t code = 0, err = 0;
  char16_t id = 0;
  ASSERT_TRUE(TLinkTesting::AnalyzeCommand(ReplyFrame('!', "91", "00", {"1", "", "2"}), code, id, err, p));
  EXPECT_EQ(code, 0x91);
  EXPECT_EQ(id, u'!');
  EXPECT_EQ(err, 0);
  ASSERT_EQ(std::ssize(p), 3);
  EXPECT_EQ(p.at(0), "1");
  EXPECT_EQ(p.at(1), "");
  EXPECT_EQ(p.at(2), "2");

  // The last field may lack its separator; reply text is Windows-1251, and
  // the fields keep the bytes as they arrived (text for a person is
  // converted where it is shown).
  const std::string noFinalFs = STX + "!0203" + "ab" + FS + "\xCF\xF0\xE8" + ETX + "EB";
  ASSERT_TRUE(TLinkTesting::AnalyzeCommand(noFinalFs, code, id, err, p));
  EXPECT_EQ(err, 3);
  ASSERT_EQ(std::ssize(p), 2);
  EXPECT_EQ(p.at(1), "\xCF\xF0\xE8");

  // Wrong check characters: parsed as an answer, but error 255 and nothing filled.
  p.push_back("stale");
  id = 0x7777;
  // (these check characters are "1f" in lower case)
  ASSERT_TRUE(TLinkTesting::AnalyzeCommand(ReplyFrame(' ', "02", "00", {"2", "59"}, true), code, id, err, p));
  EXPECT_EQ(err, 255);
  EXPECT_EQ(std::ssize(p), 0);
  EXPECT_EQ(id, 0x7777);

  const std::string notFrames[] = {
      "", STX + "!9100" + ETX,                      // shorter than 9
      "xx!9100" + ETX + "00" + "yy",                // no STX
      STX + "!9100" + "0000",                       // no ETX
      ETX + "0" + STX + "!9100" + "00",             // ETX before STX
      STX + "!9100xxxxxx" + ETX + "0",              // one check character only
  };
  for (const std::string& f : notFrames) EXPECT_FALSE(TLinkTesting::AnalyzeCommand(f, code, id, err, p)) << f;
  const std::string badCode = STX + "!9Z00" + ETX + "41";  // right check characters, code not hex
  EXPECT_FALSE(TLinkTesting::AnalyzeCommand(badCode, code, id, err, p));
}

TEST(AnalyzeCommand, LoneAckIsAnAnswer) {
  std::vector<std::string> p;
  p.push_back("x");
  uint8_t code = 7, err = 9;
  char16_t id = 0;
  EXPECT_TRUE(TLinkTesting::AnalyzeCommand(ACK, code, id, err, p));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(id, 0x20);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::ssize(p), 0);
}

// One exchange against a scripted device: what it sends, where it is silent.
enum class Answer { Frame, AckSuffices };  // what the request waits for (WaitACK)
enum class Outcome { Done, Failed };
enum class Before { Clean, Noise };  // the line before the row: clean, or it spoiled a reply

// The line's waits that the exchanges took, on the fake clock (the bytes'
// wire time aside): whole read time-outs, and early waits of a noisy line
// (twice the longest a scripted answer took to start, its first byte's
// wire time at 9600 baud, in whole milliseconds, plus the frame gap).
struct Waits {
  int readTimeOuts = 0;
  int early = 0;
};

struct ExchangeRow {
  const char* name;
  std::function<void(FakeLine&)> device;  // the script; the request's id is ' '
  Answer answer = Answer::Frame;
  Outcome result;
  uint8_t errNo = 0;
  int enqsSent = 0;
  int naksSent = 0;
  std::vector<std::string> fields;  // the reply's fields: none when no reply was taken
  Before line = Before::Clean;
  // The request is made this many times, each one sent again as a new
  // request (the next identifier) after a failure of the line, as the
  // tool's attempts do, until it is answered or has had its attempts.
  int commands = 1;
  int attempts = 1;
  int requests = 1;                 // request frames sent in all
  uint32_t lostRequests = 0;        // requests the link takes the line to have lost
  std::optional<Waits> waited = {};  // unchecked when not given
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const ExchangeRow& row, std::ostream* os) { *os << row.name; }

class ExchangeTable : public LinkTest, public ::testing::WithParamInterface<ExchangeRow> {};

std::size_t ScriptBytes(const FakeLine& line) {
  std::size_t n = 0;
  for (const std::string& s : line.Script) n += s.size();
  return n;
}

TEST_P(ExchangeTable, EndsAsTheHandshakeRequires) {
  const ExchangeRow& row = GetParam();
  if (row.line == Before::Noise) {
    std::string spoiled = ReplyFrame(' ', "02", "00", {"2", "599"});
    spoiled.back() ^= 1;
    Line->Say(spoiled);
    std::vector<std::string> p;
    ASSERT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    ASSERT_TRUE(Reg->LineNoise().Any());
    Line->Written.clear();
    Reg->CurrID = 0x20;
  }
  const uint32_t lostBefore = Reg->LineNoise().LostRequests;
  row.device(*Line);
  const std::size_t bytes = ScriptBytes(*Line);
  const auto start = Line->Clock.Elapsed();
  Reg->WaitACK = row.answer == Answer::AckSuffices;
  std::vector<std::string> p;
  bool done = false;
  for (int command = 0; command < row.commands; ++command) {
    for (int attempt = 0; attempt < row.attempts; ++attempt) {
      p.clear();
      p.push_back("2");
      done = Reg->SendCommandPrim(COMM_GetInfo, "", p);
      if (done || Reg->ErrNo < 240) break;
    }
  }
  EXPECT_EQ(done, row.result == Outcome::Done);
  EXPECT_EQ(Reg->ErrNo, row.errNo);
  EXPECT_EQ(Line->CountWritten(ENQ[0]), row.enqsSent);
  EXPECT_EQ(Line->CountWritten(NAK[0]), row.naksSent);
  EXPECT_EQ(p, row.fields);
  EXPECT_EQ(static_cast<int>(Requests(*Line).size()), row.requests);
  EXPECT_EQ(Reg->LineNoise().LostRequests - lostBefore, row.lostRequests);
  if (row.waited) {
    const auto wire = Line->ByteTime * static_cast<int>(bytes - ScriptBytes(*Line));
    const auto early = std::chrono::milliseconds(FrameGapMs(9600, false, kDefaultReadTO)) +
                       2 * std::chrono::duration_cast<std::chrono::milliseconds>(Line->ByteTime);
    EXPECT_EQ(Line->Clock.Elapsed() - start - wire,
              row.waited->readTimeOuts * std::chrono::milliseconds(kDefaultReadTO) + row.waited->early * early);
  }
}

const std::string kGood = ReplyFrame(' ', "02", "00", {"2", "599"});
// The same request sent again takes the next identifier.
const std::string kGoodAgain = ReplyFrame('!', "02", "00", {"2", "599"});

INSTANTIATE_TEST_SUITE_P(
    Handshake, ExchangeTable,
    ::testing::Values(
        ExchangeRow{.name = "plain",
                    .device = [](FakeLine& l) { l.Say(kGood); },
                    .result = Outcome::Done,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "noise_before_stx",
                    .device = [](FakeLine& l) { l.Say("\x11\x13zz\x03\x15" + kGood); },
                    .result = Outcome::Done,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "device_enq_gets_nak",
                    .device = [](FakeLine& l) { l.Say(ENQ + kGood); },
                    .result = Outcome::Done,
                    .naksSent = 1,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "silence_then_enq_then_reply",
                    .device = [](FakeLine& l) { l.Silence(); l.Say(kGood); },
                    .result = Outcome::Done,
                    .enqsSent = 1,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "silence_after_enq",
                    .device = [](FakeLine& l) { l.Silence(2); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .enqsSent = 1,
                    .fields = {},
                    .waited = Waits{.readTimeOuts = 2}},
        // Once the line has shown noise, a device that got the request
        // answers the early ENQ at once (its reply, or ACK while busy):
        // silence as long again means the line lost the request.
        ExchangeRow{.name = "noisy_silence_after_the_early_enq_gives_up_as_soon",
                    .device = [](FakeLine& l) { l.Silence(2); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .enqsSent = 1,
                    .fields = {},
                    .line = Before::Noise,
                    .waited = Waits{.early = 2}},
        // Given up early and sent again, the first request's reply comes
        // after all: skipped for its old identifier, and no request was lost.
        ExchangeRow{.name = "noisy_late_reply_with_the_old_identifier_skipped",
                    .device =
                        [](FakeLine& l) {
                          l.Silence(2);
                          l.Say(ReplyFrame(' ', "02", "00", {"late"}));
                          l.Say(kGoodAgain);
                        },
                    .result = Outcome::Done,
                    .enqsSent = 1,
                    .fields = {"2", "599"},
                    .line = Before::Noise,
                    .attempts = 2,
                    .requests = 2,
                    .waited = Waits{.early = 2}},
        // A slow device on a clean line is not taken for a lossy one.
        ExchangeRow{.name = "late_reply_with_the_old_identifier_on_a_clean_line_skipped",
                    .device =
                        [](FakeLine& l) {
                          l.Silence(2);
                          l.Say(ReplyFrame(' ', "02", "00", {"late"}));
                          l.Say(kGoodAgain);
                        },
                    .result = Outcome::Done,
                    .enqsSent = 1,
                    .fields = {"2", "599"},
                    .attempts = 2,
                    .requests = 2,
                    .waited = Waits{.readTimeOuts = 2}},
        // A device that said ACK got the request: the whole read time-out
        // before the next ENQ and after it, as on a clean line.
        ExchangeRow{.name = "noisy_ack_then_silence_waits_the_read_time_outs",
                    .device = [](FakeLine& l) { l.Silence(); l.Say(ACK); l.Silence(2); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .enqsSent = 2,
                    .fields = {},
                    .line = Before::Noise,
                    .waited = Waits{.readTimeOuts = 2, .early = 1}},
        // Before any noise a lost request costs the handshake's two read
        // time-outs; answered when sent again, it counts as noise, and the
        // next lost request is asked about early and given up as soon.
        ExchangeRow{.name = "lost_request_before_any_noise_then_a_second_one",
                    .device =
                        [](FakeLine& l) {
                          l.Silence(2);
                          l.Say(kGoodAgain);
                          l.Silence(2);
                          l.Say(ReplyFrame('#', "02", "00", {"2", "599"}));
                        },
                    .result = Outcome::Done,
                    .enqsSent = 2,
                    .fields = {"2", "599"},
                    .commands = 2,
                    .attempts = 2,
                    .requests = 4,
                    .lostRequests = 2,
                    .waited = Waits{.readTimeOuts = 2, .early = 2}},
        ExchangeRow{.name = "silence_inside_frame",
                    .device = [](FakeLine& l) { l.Say(kGood.substr(0, 6)); l.Silence(); l.Say(kGood); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .fields = {}},
        ExchangeRow{.name = "ack_allows_one_more_enq",
                    .device = [](FakeLine& l) { l.Silence(); l.Say(ACK); l.Silence(); l.Say(kGood); },
                    .result = Outcome::Done,
                    .enqsSent = 2,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "ack_with_waitack_is_the_answer",
                    .device = [](FakeLine& l) { l.Say(ACK); },
                    .answer = Answer::AckSuffices,
                    .result = Outcome::Done,
                    .fields = {}},
        ExchangeRow{.name = "foreign_id_skipped",
                    .device = [](FakeLine& l) { l.Say(ReplyFrame('!', "02", "00", {"other"})); l.Say(kGood); },
                    .result = Outcome::Done,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "code_00_accepted_whatever_its_id",
                    .device = [](FakeLine& l) { l.Say(ReplyFrame('!', "00", "00", {"state"})); },
                    .result = Outcome::Done,
                    .fields = {"state"}},
        ExchangeRow{.name = "wrong_check_characters",
                    .device = [](FakeLine& l) { std::string f = kGood; f.back() ^= 1; l.Say(f); },
                    .result = Outcome::Failed,
                    .errNo = 255,
                    .fields = {}},
        // This one used to be skipped like the reply before it, so that a
        // spoiled reply cost a read time-out, an ENQ and the reply sent
        // again. Asked again at once, the device answers sooner.
        ExchangeRow{.name = "wrong_check_characters_after_a_skipped_reply_end_it_too",
                    .device =
                        [](FakeLine& l) {
                          std::string bad = kGood;
                          bad.back() ^= 1;
                          l.Say(ReplyFrame('!', "02", "00", {"other"}));
                          l.Say(bad);
                          l.Say(kGood);
                        },
                    .result = Outcome::Failed,
                    .errNo = 255,
                    .fields = {}},
        // The device answers an ENQ with its last reply when it has none
        // for the request: it never got it, and waiting on (with an ENQ
        // after every read time-out, each answered alike) would last the
        // whole answer wait.
        ExchangeRow{.name = "reply_to_another_request_answering_our_enq_ends_it",
                    .device = [](FakeLine& l) { l.Silence(); l.Say(ReplyFrame('!', "02", "00", {"other"})); l.Say(kGood); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .enqsSent = 1,
                    .fields = {"other"},
                    .lostRequests = 1},
        ExchangeRow{.name = "reply_to_another_request_after_ack_skipped",
                    .device =
                        [](FakeLine& l) {
                          l.Silence();
                          l.Say(ACK);
                          l.Say(ReplyFrame('!', "02", "00", {"other"}));
                          l.Say(kGood);
                        },
                    .result = Outcome::Done,
                    .enqsSent = 1,
                    .fields = {"2", "599"}},
        // Bytes that start no frame and then stop: a reply whose STX the
        // line spoiled. It used to cost a read time-out, an ENQ and the reply
        // sent again.
        ExchangeRow{.name = "stray_bytes_then_silence_end_it",
                    .device = [](FakeLine& l) { l.Say(kGood.substr(1)); l.Silence(); l.Say(kGood); },
                    .result = Outcome::Failed,
                    .errNo = 254,
                    .fields = {}},
        ExchangeRow{.name = "stray_bytes_then_enq_then_reply",
                    .device = [](FakeLine& l) { l.Say("zz" + ENQ); l.Silence(); l.Say(kGood); },
                    .result = Outcome::Done,
                    .enqsSent = 1,
                    .naksSent = 1,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "lower_case_check_characters",
                    // its check characters are "1f"
                    .device = [](FakeLine& l) { l.Say(ReplyFrame(' ', "02", "00", {"2", "59"}, true)); },
                    .result = Outcome::Failed,
                    .errNo = 255,
                    .fields = {}},
        ExchangeRow{.name = "device_error_code",
                    .device = [](FakeLine& l) { l.Say(ReplyFrame(' ', "02", "03", {})); },
                    .result = Outcome::Failed,
                    .errNo = 3,
                    .fields = {}},
        ExchangeRow{.name = "stx_inside_frame_ignored",
                    .device = [](FakeLine& l) { std::string f = kGood; f.insert(3, STX); l.Say(f); },
                    .result = Outcome::Done,
                    .fields = {"2", "599"}},
        ExchangeRow{.name = "enq_inside_frame_is_data",
                    .device = [](FakeLine& l) { l.Say(ReplyFrame(' ', "02", "00", {"a" + ENQ, "1"})); },
                    .result = Outcome::Done,
                    .fields = {"a" + ENQ, "1"}},
        ExchangeRow{.name = "garbage_between_etx_and_check_restarts_count",
                    .device =
                        [](FakeLine& l) {
                          std::string f = kGood;
                          f.insert(f.size() - 2, "\x03");  // a second ETX: two more bytes are taken after it
                          l.Say(f);
                        },
                    .result = Outcome::Failed,
                    .errNo = 255,
                    .fields = {}}),
    [](const ::testing::TestParamInfo<ExchangeRow>& info) { return std::string(info.param.name); });

TEST_F(LinkTest, EndlessRepliesToOtherRequestsEndWithinTheAnswerWait) {
  Reopen([](TLinkConfig& config) { config.AskTO = 1; });
  const std::string foreign = ReplyFrame('!', "02", "00", {"other"});
  Line->OnRead = [this, &foreign] {
    if (Line->Script.empty()) Line->Say(foreign);
  };
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  Line->OnRead = nullptr;
  EXPECT_EQ(Reg->ErrNo, 252);
  // The bound is checked after each skipped reply.
  const auto oneReply = Line->ByteTime * static_cast<int>(foreign.size());
  EXPECT_GE(Line->Clock.Elapsed(), std::chrono::seconds(1));
  EXPECT_LE(Line->Clock.Elapsed(), std::chrono::seconds(1) + oneReply);
}
// Inside a frame the read waits the read time-out on a clean line (a device
// may pause there) and the frame gap once the line has shown noise; the
// line has its read time-out back afterwards either way.
TEST_F(LinkTest, AFrameThatStopsIsOverAfterTheGapOnceTheLineIsNoisy) {
  const auto readTimeOut = std::chrono::milliseconds(kDefaultReadTO);
  const auto gap = std::chrono::milliseconds(FrameGapMs(9600, false, kDefaultReadTO));
  ASSERT_LT(gap, readTimeOut);
  std::string spoiled = kGood;
  spoiled.back() ^= 1;
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noisy" : "clean");
    std::vector<std::string> p;
    if (noisy) {
      Line->Say(spoiled);
      EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
      EXPECT_EQ(Reg->ErrNo, 255);
    }
    const uint32_t broken = Reg->LineNoise().Broken;
    Line->Say(kGood.substr(0, 6));
    Line->Silence();
    Line->Say(kGood);  // too late: the next request's drain meets it
    const auto start = Line->Clock.Elapsed();
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    EXPECT_EQ(Reg->ErrNo, 254);
    const auto waited = Line->Clock.Elapsed() - start - Line->ByteTime * 6;
    EXPECT_EQ(waited, noisy ? gap : readTimeOut);
    EXPECT_EQ(Line->ReadTimeout, readTimeOut);
    EXPECT_EQ(Reg->LineNoise().Broken, broken + 1);
    Line->Script.clear();
  }
}

// The frame gap is the line's own answer: the exchange waits what the line
// says, whatever kind of line it is, a network line its longer gap.
TEST_F(LinkTest, TheFrameGapIsWhatTheLineAnswers) {
  struct Row {
    const char* port;
    int32_t answered;  // the line's answer; below 0, its kind's own
    std::chrono::milliseconds gap;
  };
  const Row rows[] = {
      {"fake", -1, std::chrono::milliseconds(FrameGapMs(9600, false, kDefaultReadTO))},
      {"tcp://127.0.0.1:4000", -1, std::chrono::milliseconds(FrameGapMs(9600, true, kDefaultReadTO))},
      {"fake", 123, std::chrono::milliseconds(123)},
  };
  std::string spoiled = kGood;
  spoiled.back() ^= 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.port) + " " + std::to_string(row.answered));
    NewLink();
    Line->GapMs = row.answered;
    ASSERT_TRUE(Reg->Open(ConfigFor(row.port))) << Reg->OpenError();
    std::vector<std::string> p;
    Line->Say(spoiled);
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    Line->Say(kGood.substr(0, 6));
    Line->Silence();
    const auto start = Line->Clock.Elapsed();
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    EXPECT_EQ(Reg->ErrNo, 254);
    EXPECT_EQ(Line->Clock.Elapsed() - start - Line->ByteTime * 6, row.gap);
    Line->Script.clear();
  }
}

// A request the line garbled past recognition leaves the device silent.
// Once the line has shown noise, that silence is asked about with ENQ as
// soon as it outlasts twice what this device has needed to start an answer,
// plus the frame gap; on a clean line after the read time-out. Silence as
// long again after that ENQ gives the request up; a busy device (ACK) has
// the whole read time-out, and the time it took teaches the link to wait
// longer next time.
TEST_F(LinkTest, SilenceAfterARequestIsAskedAboutEarlyOnceTheLineIsNoisy) {
  using std::chrono::milliseconds;
  const milliseconds readTimeOut(kDefaultReadTO);
  const milliseconds gap(FrameGapMs(9600, false, kDefaultReadTO));
  const auto slack = Line->ByteTime * 4;
  std::string spoiled = kGood;
  spoiled.back() ^= 1;
  std::vector<std::string> p;
  // When the first wait ended, and what the whole exchange took.
  auto silentExchange = [&](TClock::Duration& firstWait, TClock::Duration& whole) {
    const auto start = Line->Clock.Elapsed();
    Line->Written.clear();
    Line->OnRead = [&] {
      if (Line->CountWritten(sENQ) == 1 && firstWait == TClock::Duration::zero()) {
        firstWait = Line->Clock.Elapsed() - start;
      }
    };
    EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
    Line->OnRead = nullptr;
    EXPECT_EQ(Reg->ErrNo, 254);
    whole = Line->Clock.Elapsed() - start;
  };
  TClock::Duration first {}, whole {};

  Line->Silence(2);
  silentExchange(first, whole);
  EXPECT_GE(first, readTimeOut) << "a clean line waits the read time-out before its ENQ";

  Line->Say(spoiled);
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  Line->Silence(2);
  first = {};
  silentExchange(first, whole);
  EXPECT_GE(first, gap);
  EXPECT_LE(first, gap + slack) << "noisy: the ENQ after the gap, the device having started at once so far";
  EXPECT_GE(whole, 2 * gap);
  EXPECT_LE(whole, 2 * gap + slack) << "noisy: the ENQ unanswered as long again, the request given up";

  // A busy device: ACK to the early ENQ, then nothing. The next ENQ waits
  // the whole read time-out.
  Line->Silence();
  Line->Say(std::string(1, sACK));
  Line->Silence(2);
  first = {};
  silentExchange(first, whole);
  EXPECT_EQ(Line->CountWritten(sENQ), 2);
  EXPECT_GE(whole, gap + 2 * readTimeOut);
  EXPECT_LE(whole, gap + 2 * readTimeOut + slack);

  // It took the gap to start: the next early ENQ waits twice that, plus the gap.
  Line->Silence(2);
  first = {};
  silentExchange(first, whole);
  EXPECT_GE(first, 3 * gap);
  EXPECT_LE(first, 3 * gap + 3 * slack);
  EXPECT_EQ(Line->ReadTimeout, readTimeOut) << "the line has its read time-out back";
}

TEST(FrameGap, SomeCharacterTimesWithAFloorAndNeverAboveTheReadTimeOut) {
  struct Row {
    int32_t baud;
    bool network;
    int32_t readMs;
    int32_t gapMs;
  };
  const Row rows[] = {
      {115200, false, 500, 50},  // 20 characters are 1.7 ms: the USB adapters' floor
      {9600, false, 500, 50},    // 20.8 ms
      {2400, false, 500, 84},    // 83.3 ms, rounded up
      {1200, false, 500, 167},
      {115200, true, 500, 250},  // a network link: above TCP's shortest retransmission
      {0, true, 500, 250},
      {9600, false, 40, 40},     // a shorter read time-out wins
      {115200, true, 100, 100},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FrameGapMs(r.baud, r.network, r.readMs), r.gapMs) << r.baud << (r.network ? " network" : " serial");
  }
}

// A frame that never ends is cut at the longest reply: a broken reply
// (255), counted as noise, and the bytes after the cut are the next
// exchange's to hunt through.
TEST_F(LinkTest, AFrameLongerThanTheLongestReplyIsABrokenReply) {
  Line->Say(STX + std::string(TLinkTesting::kLongestReply + 100, 'a'));
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 255);
  EXPECT_EQ(Reg->LineNoise().Broken, 1u);
  EXPECT_EQ(Reg->LastAnswer.size(), TLinkTesting::kLongestReply);
  ASSERT_EQ(Line->Script.size(), 1u);
  EXPECT_EQ(Line->Script.front().size(), 100u);  // the byte that met the cap is dropped
  EXPECT_EQ(Line->CountWritten(ENQ[0]), 0);
}

TEST_F(LinkTest, IdentifiersRollOverAndFailedSendsUseThemUp) {
  Reg->CurrID = 0x70;
  Line->FailWrites = true;
  std::vector<std::string> p;
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetState, "", p));
  EXPECT_EQ(Reg->ErrNo, 253);
  EXPECT_EQ(Reg->CurrID, 0x20);
  Line->FailWrites = false;
  Line->Say(ReplyFrame(' ', "00", "00", {}));
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetState, "", p));
  const auto sent = Requests(*Line);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Id, 0x70);
  EXPECT_EQ(sent[1].Id, 0x20);
  EXPECT_EQ(Reg->CurrID, 0x21);
}

TEST_F(LinkTest, StaleInputIsDrainedAndATrailingEnqAnsweredWithNak) {
  Line->Stale = "junk" + ENQ;
  Line->Say(kGood);
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  ASSERT_GE(Line->Written.size(), 2u);
  EXPECT_EQ(Line->Written[0], NAK);
  EXPECT_EQ(Line->Written[1][0], '\x02');

  Line->Written.clear();
  Line->Stale = ENQ + "junk";
  Line->Say(kGood);
  Reg->CurrID = 0x20;
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Line->CountWritten(NAK[0]), 0);
}

TEST_F(LinkTest, ResetIsNotAnsweredAndHasNoReplyFields) {
  std::vector<std::string> p;
  p.push_back("x");
  Reg->ErrNo = 42;
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_Reset, "", p));
  EXPECT_EQ(Reg->ErrNo, 42);
  EXPECT_EQ(p, std::vector<std::string>{});
  const auto sent = Requests(*Line);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params, std::vector<std::string>{"x"});
  EXPECT_EQ(Line->Silences, 0);
}

TEST_F(LinkTest, ClosedLinkSendsNothingAndFailsWith255) {
  Reg->Close();
  Reg->Close();  // repeatable
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 255);
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_Reset, "", p));
  EXPECT_TRUE(Line->Written.empty());
  uint8_t b = 0;
  EXPECT_FALSE(Reg->GetByte(b));
  EXPECT_TRUE(Reg->SendString("abc"));
}

TEST_F(LinkTest, BreakEndsTheWaitWithCan) {
  Reg->CanBreak = true;
  int reads = 0;
  Line->OnRead = [&] {
    if (++reads == 3) Reg->SetBreak();
  };
  Line->Say("noise noise noise");
  std::vector<std::string> p;
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 252);
  EXPECT_EQ(Line->Written.back(), "\x18");
  EXPECT_EQ(Reg->LastAnswer, "\x18");
}

TEST_F(LinkTest, ReadErrorEndsWith254) {
  Line->FailReads = true;
  std::vector<std::string> p;
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
}

// A device that keeps sending noise never starts a frame: the answer wait
// ends at the first check after the whole seconds elapsed exceed AskTO.
class AnswerTimeOut : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(AnswerTimeOut, EndsWithCanOnceAskTOPlusOneSecondsHavePassed) {
  const int askTO = GetParam();
  Reopen([askTO](TLinkConfig& config) { config.AskTO = static_cast<uint16_t>(askTO); });
  Line->OnRead = [&] { Line->Say("z"); };
  std::vector<std::string> p;
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  Line->OnRead = nullptr;
  EXPECT_EQ(Reg->ErrNo, 252);
  EXPECT_EQ(Reg->LastAnswer, "\x18");
  // Each check follows one byte read.
  EXPECT_GE(Line->Clock.Elapsed(), std::chrono::seconds(askTO + 1));
  EXPECT_LE(Line->Clock.Elapsed(), std::chrono::seconds(askTO + 1) + Line->ByteTime);
}

INSTANTIATE_TEST_SUITE_P(Seconds, AnswerTimeOut, ::testing::Values(0, 1, 15));

TEST_F(LinkTest, LongerPasswordShiftsTheFrame) {
  Reopen([](TLinkConfig& config) { config.Password = "AB"; });
  Line->Say(kGood);
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  SeenRequest r;
  ASSERT_TRUE(ParseRequest(Line->Written.back(), r, 2));
  EXPECT_EQ(r.Password, "AB");
  EXPECT_EQ(r.Code, "02");
}

}  // namespace
