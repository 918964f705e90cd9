// The operator's reasons, composed from what the link really left after a
// failed command on a scripted line.
#include <gtest/gtest.h>

#include <functional>

#include "CodePage.h"
#include "LinkFixture.h"
#include "DeviceCommands.h"
#include "Reasons.h"

namespace {

// One scripted failure and what it must leave behind. The script prepares the line before the
// command is sent; afterwards commandErrNo is compared with the code in the result, errNo with the
// link's own ErrNo, and says with the composed text. The two codes differ when the link asks for
// extended error details after the device's refusal, because that second exchange sets ErrNo anew:
// code 1 stays 1 in the result while ErrNo becomes 0 if the details arrive or 254 if they do not.
struct ReasonRow {
  const char* name;
  std::function<void(FakeLine&, TLinkTesting&)> script;  // what the line does
  uint8_t commandErrNo;           // the command's own code, kept for the message
  uint8_t errNo;                  // ErrNo as the retry decision sees it
  std::vector<std::string> says;  // phrases the reason must hold
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const ReasonRow& row, std::ostream* os) { *os << row.name; }

// The extended-error reply: fields as the device sends them.
std::string ExtReply(char id, const std::vector<std::string>& fields) {
  // The row's fields are UTF-8 literals, so they are converted to the ANSI code page before the
  // frame is built around them.
  std::vector<std::string> ansi;
  for (const auto& f : fields) ansi.push_back(codepage::Utf8ToAnsi(f));
  return ReplyFrame(id, "06", "00", ansi);
}

// LinkTest supplies the link and the scripted line, WithParamInterface the row. Each row runs as
// its own test, with its own fixture object and SetUp.
class ReasonTable : public LinkTest, public ::testing::WithParamInterface<ReasonRow> {};

// Runs one memory read against the scripted line, then checks the result, the link's state and the
// operator's text in that order. The text comes last because it is composed from the other two.
TEST_P(ReasonTable, NamesTheCommandsOwnFailure) {
  const ReasonRow& row = GetParam();
  // The script must run before the command: replies are queued in advance, and SendCommand returns
  // only after the whole exchange, including a request for extended details.
  row.script(*Line, *Reg);
  std::vector<std::string> p;
  p.push_back("3");
  p.push_back("61440");
  p.push_back("64");
  const TCommandResult result = Reg->SendCommand(COMM_ReadMem, "", p);
  ASSERT_FALSE(result.Ok);
  // The result keeps the command's own code, so a later exchange on the link cannot replace the
  // reason that is reported.
  EXPECT_EQ(result.Code, row.commandErrNo);
  EXPECT_EQ(Reg->ErrNo, row.errNo);
  // The link's last code decides whether asking again may help.
  EXPECT_EQ(result.LineFailed, row.errNo >= 240);
  // The settings file's name is passed in because the advice for a refused password (code 6) names
  // the file to edit.
  const std::string text = CommandFailureText(Reg->Link, result, "memxfr-test.ini");
  // Phrases are looked for separately and in no fixed order, so a row pins down only the parts it
  // lists.
  for (const std::string& phrase : row.says) EXPECT_NE(text.find(phrase), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "a carriage return would overwrite the console line";
}

// The last argument turns each row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    DeviceAndLinkFailures, ReasonTable,
    ::testing::Values(
        ReasonRow{.name = "code1_extended_answered",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    // The error code travels as two hex digits. The reply to the follow-up request
                    // carries the next packet ID, '!' (21h) after ' ' (20h).
                    l.Say(ReplyFrame(' ', "91", "01", {}));
                    // With a first field of "1" the second is a number, here 6, that the reason
                    // shows as its description; with "3", as in the next rows, the second field is
                    // itself the text shown.
                    l.Say(ExtReply('!', {"1", "6"}));
                  },
                  .commandErrNo = 1,
                  .errNo = 0,
                  .says = {"the device answered with error code 1 (01h): Функция невыполнима при данном статусе "
                           "аппарата:\n\n< Нет памяти для закрытия смены в ФП(ПСП) >"}},
        ReasonRow{.name = "code75_extended_answered",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    // 4Bh is 4 * 16 + 11 = 75, the code expected in the result and printed in both
                    // forms.
                    l.Say(ReplyFrame(' ', "91", "4B", {}));
                    l.Say(ExtReply('!', {"3", "Реквизит 1008 не задан"}));
                  },
                  .commandErrNo = 75,
                  .errNo = 0,
                  .says = {"error code 75 (4Bh): Ошибка при обмене данными с ЭКЛЗ <Реквизит 1008 не задан>"}},
        ReasonRow{.name = "code88_extended_answered",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    l.Say(ReplyFrame(' ', "91", "58", {}));
                    l.Say(ExtReply('!', {"3", "Нет ИНН"}));
                  },
                  .commandErrNo = 88,
                  .errNo = 0,
                  .says = {"error code 88 (58h): Некорректные параметры реквизита <Нет ИНН>"}},
        ReasonRow{.name = "code1_extended_request_lost",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    // The refusal arrives but the details never do. The reason must still lead
                    // with code 1 and mention 254 second, while LineFailed is true because 254 is
                    // at least 240.
                    l.Say(ReplyFrame(' ', "91", "01", {}));
                    l.Silence(2);
                  },
                  .commandErrNo = 1,
                  .errNo = 254,
                  .says = {"error code 1 (01h): Функция невыполнима при данном статусе аппарата\n",
                           "extended error details failed too, with code 254 (nothing received"}},
        ReasonRow{.name = "code3_no_extended_request",
                  .script = [](FakeLine& l, TLinkTesting&) { l.Say(ReplyFrame(' ', "91", "03", {})); },
                  .commandErrNo = 3,
                  .errNo = 3,
                  .says = {"error code 3 (03h): Некорректный формат или параметр команды"}},
        ReasonRow{.name = "code6_advice_after_the_russian_text",
                  .script = [](FakeLine& l, TLinkTesting&) { l.Say(ReplyFrame(' ', "91", "06", {})); },
                  .commandErrNo = 6,
                  .errNo = 6,
                  .says = {"error code 6 (06h): В протоколе указан неверный пароль\nWhat to do: the device "
                           "refused the password. Set the device's password (at most 4 characters) as Password in "
                           "the settings file memxfr-test.ini, or name another settings file with -fFILE."}},
        ReasonRow{.name = "link252_answer_timeout",
                  .script = [](FakeLine& l, TLinkTesting& r) {
                    TLinkConfig config = ConfigFor("fake");
                    config.AskTO = 1;
                    // An open link refuses a different configuration, so it has to be closed
                    // before the shorter answer time-out can be set. The 1 here is the "1 s"
                    // expected in the text.
                    r.Close();
                    r.Open(config);
                    // Bytes keep coming, none of them a reply.
                    l.OnRead = [&l] { l.Say("z"); };
                  },
                  .commandErrNo = 252,
                  .errNo = 252,
                  .says = {"code 252 (Прервано пользователем.): no complete answer within the answer time-out of "
                           "1 s (AnswerTimeout); nobody interrupted the wait",
                           "Likely causes: the device is busy"}},
        ReasonRow{.name = "link253_send_failed",
                  .script = [](FakeLine& l, TLinkTesting&) { l.FailWrites = true; },
                  .commandErrNo = 253,
                  .errNo = 253,
                  .says = {"code 253 (Ошибка записи): the request could not be sent in full", "Likely causes:",
                           "USB adapter unplugged"}},
        ReasonRow{.name = "link254_silence",
                  .script = [](FakeLine& l, TLinkTesting&) { l.Silence(2); },
                  .commandErrNo = 254,
                  .errNo = 254,
                  .says = {"code 254 (Ошибка чтения): nothing received, or the answer broke off",
                           "the device is off", "wrong baud rate", "wrong password", "wrong port"}},
        ReasonRow{.name = "link254_reply_broke_off",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    // Only the first six characters of a valid reply arrive, so its end and check
                    // characters are missing. That counts as a failed read (254), not as a broken
                    // reply (255).
                    l.Say(ReplyFrame(' ', "91", "00", {"00"}).substr(0, 6));
                    l.Silence();
                  },
                  .commandErrNo = 254,
                  .errNo = 254,
                  .says = {"code 254 (Ошибка чтения): nothing received, or the answer broke off"}},
        ReasonRow{.name = "link255_wrong_check_characters",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    std::string f = ReplyFrame(' ', "91", "00", {"00"});
                    // The last character is a check digit. Swapping '0' for '1', and anything else
                    // for '0', guarantees a different digit whatever the right one was, while the
                    // rest of the frame stays valid.
                    f.back() = f.back() == '0' ? '1' : '0';
                    l.Say(f);
                  },
                  .commandErrNo = 255,
                  .errNo = 255,
                  .says = {"code 255 (Неверная контрольная сумма ответа): a broken reply: not a valid reply frame, "
                           "or its check characters are wrong",
                           "wrong baud rate", "noise on the cable"}},
        // What the line saw is the cause the operator reads first.
        ReasonRow{.name = "link254_server_closed",
                  .script = [](FakeLine& l, TLinkTesting&) {
                    // No reply is queued, so the read fails with 254; the line's own account then
                    // has to appear in the text right after "the answer broke off".
                    l.Trouble = "the server closed the connection, saying \"Device open failure\"";
                  },
                  .commandErrNo = 254,
                  .errNo = 254,
                  .says = {"code 254 (", "): nothing received, or the answer broke off: the server closed the "
                           "connection, saying \"Device open failure\". The device did not answer"}},
        ReasonRow{.name = "link255_not_a_frame",
                  .script = [](FakeLine& l, TLinkTesting&) { l.Say("\x02garbage\x03xx"); },
                  .commandErrNo = 255,
                  .errNo = 255,
                  .says = {"code 255 (Неверная контрольная сумма ответа): a broken reply"}}),
    [](const ::testing::TestParamInfo<ReasonRow>& info) { return std::string(info.param.name); });

// Device codes get no link explanation, however high they are.
// The English line beside the Russian text, for the codes met most; the
// others keep the device's description alone.
TEST(DeviceCodeAdvice, SaysWhatToDoForTheCodesMetMost) {
  struct Row {
    uint8_t code;
    std::vector<std::string> says;  // empty: no advice
  };
  // Codes 8, 20h and 75 stand for device codes without advice. 252 is one of the link's codes,
  // which LinkFailureText explains instead.
  const Row rows[] = {
      {1, {"present state", "restart it"}},
      {2, {"does not know this command"}},
      {3, {"addresses or size"}},
      {4, {"lower the baud rate"}},
      {5, {"USB adapter or a network bridge"}},
      {6, {"refused the password", "as Password in the settings file /srv/memxfr.ini,", "-fFILE"}},
      {7, {"the line garbles what memxfr sends", "cable"}},
      {8, {}},
      {0x20, {}},
      {75, {}},
      {252, {}},
  };
  for (const Row& row : rows) {
    const std::string advice = DeviceCodeAdvice(row.code, "/srv/memxfr.ini");
    // A row without phrases demands an exactly empty string, and must skip the prefix check below,
    // which an empty string would fail.
    if (row.says.empty()) {
      EXPECT_EQ(advice, "") << int(row.code);
      continue;
    }
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(advice.rfind("What to do: ", 0), 0u) << advice;
    EXPECT_EQ(advice.find('\n'), std::string::npos) << advice;
    for (const std::string& phrase : row.says) EXPECT_NE(advice.find(phrase), std::string::npos) << advice;
  }
}

// F0h is 240, which already counts as a line failure for LineFailed, yet it gets no explanation
// here. The second argument is the answer time-out in seconds, and must show up in the text for
// 252.
TEST(LinkFailureText, OnlyTheLinksOwnCodesAreExplained) {
  EXPECT_EQ(LinkFailureText(0xF0, 15), "");
  EXPECT_EQ(LinkFailureText(6, 15), "");
  EXPECT_NE(LinkFailureText(252, 42).find("answer time-out of 42 s (AnswerTimeout)"), std::string::npos);
}

// A reply's data fields and the number of bytes asked for. Each byte takes two hex digits, so a
// count of 4 needs a field of 8 characters.
struct DataRow {
  const char* name;
  std::vector<std::string> fields;
  int32_t count;
  std::string says;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const DataRow& row, std::ostream* os) { *os << row.name; }

class UnusableDataTable : public ::testing::TestWithParam<DataRow> {};

// Checks that data the transfer refuses is described precisely and printably. No link is involved:
// the fields go straight to the decoder and to the text.
TEST_P(UnusableDataTable, SaysWhatIsWrongWithTheData) {
  const DataRow& row = GetParam();
  std::vector<std::string> fields;
  for (const auto& f : row.fields) fields.push_back(f);
  // The decoder's target has room for 64 bytes, so a new row's count must not exceed that.
  uint8_t chunk[64] {};
  // Decoding has to fail first, since the text only makes sense for refused data; a row that
  // decodes stops here.
  ASSERT_FALSE(DecodeChunk(fields, row.count, chunk)) << "the row must be data the transfer refuses";
  const std::string text = UnusableDataText(fields, row.count);
  EXPECT_NE(text.find("the device answered without an error code, but " + row.says), std::string::npos) << text;
  // The cast matters where char is signed: a byte of 80h or above would otherwise be negative and
  // fail the comparison.
  for (const char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in: " << text;
}

// Bytes are counted from 0: "0A0B0CG1" splits into 0A, 0B, 0C and G1, so the bad pair is byte 3.
// In the last row the literal is split after \x01 because the following 1 would otherwise be read
// as part of the hex escape; the text must show that control byte as a written-out \x01 followed
// by the 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnusableDataTable,
    ::testing::Values(DataRow{.name = "no_field", .fields = {}, .count = 4, .says = "it has no data field"},
                      DataRow{.name = "empty_field", .fields = {""}, .count = 4,
                              .says = "its data field holds 0 characters where the 4 bytes asked for need 8 hex "
                                      "digits"},
                      DataRow{.name = "one_pair_short", .fields = {"0A0B0C"}, .count = 4,
                              .says = "its data field holds 6 characters where the 4 bytes asked for need 8"},
                      DataRow{.name = "not_hex_in_last_pair", .fields = {"0A0B0CG1"}, .count = 4,
                              .says = "its data field holds \"G1\" for byte 3, not two hex digits"},
                      DataRow{.name = "control_byte_shown_escaped", .fields = {"0A\x01" "1"}, .count = 2,
                              .says = "its data field holds \"\\x011\" for byte 1"}),
    [](const ::testing::TestParamInfo<DataRow>& info) { return std::string(info.param.name); });

}  // namespace
