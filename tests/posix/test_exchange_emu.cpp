// The exchange against the emulator on a pseudo-terminal: each row is a way
// the device misbehaves, and what the link must conclude.
#include <gtest/gtest.h>

#include "LinkTesting.h"
#include "Miscell.h"
#include "PortConfig.h"
#include "Regist.h"
#include "TextParse.h"
#include "regemu.h"

namespace {

using regemu::FaultKind;

enum class Answer { Frame, AckSuffices };  // what the request waits for (WaitACK)
enum class Outcome { Done, Failed };

struct EmuRow {
  const char* name;
  FaultKind kind;
  int code = 0;  // for FaultKind::Error
  Answer answer = Answer::Frame;
  Outcome result;
  uint8_t errNo = 0;
  int enqs = 0;  // ENQ bytes the device heard
  int naks = 0;  // NAK bytes the device heard
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const EmuRow& row, std::ostream* os) { *os << row.name; }

class ExchangeWithEmulator : public ::testing::TestWithParam<EmuRow> {
 protected:
  std::unique_ptr<TLinkTesting> Reg;

  void SetUp() override {
    Reg = std::make_unique<TLinkTesting>();
    regemu::Options o;
    o.infoNumber = 600;
    o.splitPauseMs = 30;
    o.enqWaitMs = 1000;
    Dev = std::make_unique<regemu::Device>(o);
    Srv = regemu::Server::StartPty(*Dev);
    ASSERT_TRUE(Reg->Open(Config()));
  }
  void TearDown() override {
    Reg->Close();
    Srv->Stop();
    Reg.reset();
  }
  // The emulator's pseudo-terminal at 115200 baud. The rows count the ENQs
  // the link sent: it sends one when the reply is a read time-out late, so
  // the time-out is a second, which a loaded machine does not reach; the
  // silences the rows need come from the emulator, which holds its reply.
  TLinkConfig Config() const {
    TLinkConfig config = ConfigFor(Srv->SlavePath(), 115200);
    config.ReadTO = 1000;
    return config;
  }
  std::unique_ptr<regemu::Device> Dev;
  std::unique_ptr<regemu::Server> Srv;
};

TEST_P(ExchangeWithEmulator, EndsAsTheHandshakeRequires) {
  const EmuRow& row = GetParam();
  Dev->AddFault({.kind = row.kind, .command = 0x91, .occurrence = 1, .count = 1, .code = row.code});
  Reg->WaitACK = row.answer == Answer::AckSuffices;
  std::vector<std::string> p;
  p.push_back("2");
  p.push_back("64");
  p.push_back("4");
  EXPECT_EQ(Reg->SendCommandPrim(COMM_ReadMem, "", p), row.result == Outcome::Done);
  EXPECT_EQ(Reg->ErrNo, row.errNo);
  EXPECT_EQ(Dev->EnqCount(), row.enqs);
  EXPECT_EQ(Dev->NakCount(), row.naks);
  if (row.result == Outcome::Done && row.answer == Answer::Frame) {
    // The data are the device's own, never a decoy's.
    const auto fram = Dev->Fram();
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", fram[64], fram[65], fram[66], fram[67]);
    ASSERT_EQ(std::ssize(p), 1);
    EXPECT_EQ(UpperAscii(p.at(0)), hex);
  }
  // The next exchange is not disturbed by what went before.
  Reg->WaitACK = false;
  std::vector<std::string> q;
  q.push_back("2");
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", q)) << int(Reg->ErrNo);
  EXPECT_EQ(q, (std::vector<std::string>{"2", "600"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExchangeWithEmulator,
    ::testing::Values(
        EmuRow{.name = "none", .kind = FaultKind::LowerHex, .result = Outcome::Done},
        EmuRow{.name = "noise_before_reply", .kind = FaultKind::Noise, .result = Outcome::Done},
        EmuRow{.name = "device_enq_answered_with_nak", .kind = FaultKind::Enq, .result = Outcome::Done, .naks = 1},
        EmuRow{.name = "ack_first_then_reply_after_enq", .kind = FaultKind::AckFirst, .result = Outcome::Done,
               .enqs = 1},
        EmuRow{.name = "ack_is_the_answer_with_waitack", .kind = FaultKind::AckFirst, .answer = Answer::AckSuffices,
               .result = Outcome::Done},
        EmuRow{.name = "silent_after_enq", .kind = FaultKind::Silent, .result = Outcome::Failed, .errNo = 254,
               .enqs = 1},
        EmuRow{.name = "foreign_id_skipped", .kind = FaultKind::ForeignId, .result = Outcome::Done},
        EmuRow{.name = "wrong_check_characters", .kind = FaultKind::BadBcc, .result = Outcome::Failed, .errNo = 255},
        EmuRow{.name = "split_with_pauses", .kind = FaultKind::Split, .result = Outcome::Done},
        EmuRow{.name = "device_error", .kind = FaultKind::Error, .code = 3, .result = Outcome::Failed, .errNo = 3}),
    [](const ::testing::TestParamInfo<EmuRow>& info) { return std::string(info.param.name); });

TEST_F(ExchangeWithEmulator, SilenceInsideAFrameIs254) {
  Srv->Stop();
  regemu::Options o;
  o.splitPauseMs = 10000;  // far longer than the read time-out: the link gives up long before
  Dev = std::make_unique<regemu::Device>(o);
  Srv = regemu::Server::StartPty(*Dev);
  Reg->Close();
  ASSERT_TRUE(Reg->Open(Config()));
  Dev->AddFault({.kind = FaultKind::Split, .command = 0x02, .occurrence = 1, .count = 1});
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 254);
}

TEST_F(ExchangeWithEmulator, ResetIsSentAndNotAwaited) {
  std::vector<std::string> p;
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_Reset, "", p));
  std::vector<std::string> q;
  q.push_back("2");
  EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", q));
  const auto trace = Dev->Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].command, 0x9C);
  EXPECT_EQ(trace[0].error, -1);
}

TEST_F(ExchangeWithEmulator, WrongPasswordGetsTheDevicesError) {
  TLinkConfig config = Config();
  config.Password = "ABCD";
  Reg->Close();
  ASSERT_TRUE(Reg->Open(config));
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_FALSE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  EXPECT_EQ(Reg->ErrNo, 6);
  EXPECT_EQ(Reg->GetErrorDesc(Reg->ErrNo), "В протоколе указан неверный пароль");
}

}  // namespace
