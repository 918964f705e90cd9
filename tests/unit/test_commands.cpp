/*
 * Checks how error codes become texts and which follow-up requests a failed command sets off. The
 * table tests query the texts directly. The command tests script the device's replies on the fake
 * line, send one command through the link, then compare the frames written and the result with
 * what is expected. Replies must be queued before the command is sent, because the exchange runs
 * to its end inside that call.
 */
#include <gtest/gtest.h>

#include "CodePage.h"
#include "LinkFixture.h"

namespace {

TEST(ErrorDescriptions, TableAndFallbacks) {
  TErrorTable r;
  // A code without a text of its own falls back to its two hex digits, so 0x13 gives 13h and 0xAB
  // gives ABh.
  EXPECT_EQ(r.GetErrorDesc(0x13), "Ошибка 13h");
  EXPECT_EQ(r.GetErrorDesc(0xAB), "Ошибка ABh");
  EXPECT_EQ(r.GetErrorDesc(0xFE), "Ошибка чтения");
  EXPECT_EQ(r.GetErrorDesc(0x00), "Команда выполнена без ошибок");
  EXPECT_EQ(r.GetErrorDesc(0x63), "Слишком длинная команда для посылки в ФН");
  EXPECT_EQ(r.GetErrorDesc(0xFC), "Прервано пользователем.");
  // 53 rows, codes unique and rising.
  for (int i = 1; i < ErrorCount; ++i) EXPECT_LT(r.Rows()[i - 1].ErrNo, r.Rows()[i].ErrNo);

  // The switch picks between two sets of extended texts: code 6 is known only in the first, code 3
  // is worded differently in each, and 36 is known in the second while 37 is not.
  r.UseFiscalStorage(false);
  EXPECT_EQ(r.GetExtErrorDesc(6), "Нет памяти для закрытия смены в ФП(ПСП)");
  // The opening quote is the plain ASCII one and the closing one is U+201D; the comparison is
  // exact, so the mismatched pair must stay.
  EXPECT_EQ(r.GetExtErrorDesc(1), "Не была вызвана функция \x22Начало работы\u201D");
  EXPECT_EQ(r.GetExtErrorDesc(22), "Неизвестная ошибка");
  EXPECT_EQ(r.GetExtErrorDesc(3), "Архив ЭКЛЗ закрыт");
  r.UseFiscalStorage(true);
  EXPECT_EQ(r.GetExtErrorDesc(6), "Неизвестная ошибка");
  EXPECT_EQ(r.GetExtErrorDesc(3), "Архив ФН закрыт");
  EXPECT_EQ(r.GetExtErrorDesc(36), "Неверный признак товарной позиции");
  EXPECT_EQ(r.GetExtErrorDesc(37), "Неизвестная ошибка");
}

// The fiscal-storage texts replace rows of one link's table, and the link
// describes its codes from it; another link object keeps the fixed rows.
TEST_F(LinkTest, ReplaceFNErrorsRewritesRows) {
  Reg->ReplaceFNErrors("ФН");
  const auto& rows = Reg->Errors.Rows();
  // These rows are picked by position, not by code: a row inserted earlier in the table shifts
  // them, while the lookup of 0x46 below is unaffected.
  EXPECT_EQ(rows[22].Desc, "Некорректный формат или параметр команды ФН");
  EXPECT_EQ(rows[31].Desc, "Команда не соответствует текущей версии ФФД");
  EXPECT_EQ(rows[32].Desc, "Передан неразрешенный реквизит");
  EXPECT_EQ(Reg->GetErrorDesc(0x46), "ФН переполнен");
  EXPECT_EQ(TRegistrator().GetErrorDesc(0x46), "ЭКЛЗ переполнен");
}

// Which extended-error requests follow a failed command.
enum class Box { Shown, Hidden };  // whether the link shows the error (IsShowMBox)

// One failed command and what must follow. Replies in ext start with two hex digits, the error
// code, and the rest is text: "006" is code 00 with the text "6". errNo is the code left at the
// end, after any extended replies. The initialisers name the fields, so they must keep the order
// declared here.
struct ExtRow {
  const char* name;
  std::string firstErr;          // the command's error code
  std::vector<std::string> ext;  // replies to the extended requests, "" = silence
  Box box = Box::Shown;
  std::vector<std::string> extParams;  // the parameters of the GetExtError requests sent
  uint8_t errNo;
  std::string descTail;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const ExtRow& row, std::ostream* os) { *os << row.name; }

class SendCommandTable : public LinkTest, public ::testing::WithParamInterface<ExtRow> {};

TEST_P(SendCommandTable, AsksForExtendedErrorsOnlyWhereTheCodeCallsForIt) {
  const ExtRow& row = GetParam();
  if (row.firstErr == "silent") {
    Line->Silence(2);
  } else {
    Line->Say(ReplyFrame(' ', "91", row.firstErr, {}));
  }
  // The command is answered under a space, so the extended replies count on from there: '!' first,
  // then '"'. A silence uses up an id as well.
  char id = '!';
  for (const std::string& reply : row.ext) {
    if (reply.empty()) {
      Line->Silence(2);
    } else {
      // The text travels as the second field, in the ANSI code page rather than UTF-8, hence the
      // conversion.
      Line->Say(ReplyFrame(id, "06", reply.substr(0, 2), {"x", codepage::Utf8ToAnsi(reply.substr(2))}));
    }
    ++id;
  }
  Reg->IsShowMBox = row.box == Box::Shown;
  std::vector<std::string> p;
  p.push_back("2");
  p.push_back("0");
  p.push_back("64");
  const TCommandResult result = Reg->SendCommand(COMM_ReadMem, "", p);
  EXPECT_FALSE(result.Ok);
  const auto sent = Requests(*Line);
  // Entry 0 is the command itself. The count is asserted because the loop below indexes up to the
  // last expected request, and it also catches a request too many.
  ASSERT_EQ(sent.size(), 1 + row.extParams.size());
  for (std::size_t i = 0; i < row.extParams.size(); ++i) {
    EXPECT_EQ(sent[i + 1].Code, "06");
    EXPECT_EQ(sent[i + 1].Params, std::vector<std::string>{row.extParams[i]});
  }
  EXPECT_EQ(Reg->ErrNo, row.errNo);
  // A refusal's reply and a silence alike carry no fields.
  EXPECT_EQ(result.Fields, std::vector<std::string>{});
  EXPECT_EQ(result.ExtendedAsked, !row.extParams.empty());
  if (result.ExtendedAsked) {
    // The link's error number is the extended reply's code by now, no longer the command's: in
    // code88 the command fails with 0x58 but both hold 5.
    EXPECT_EQ(result.ExtendedCode, row.errNo);
  }
  if (row.box == Box::Shown) {
    EXPECT_NE(result.Description.find(row.descTail), std::string::npos) << result.Description;
  } else {
    EXPECT_EQ(result.Description, "");
  }
}

// Code 1 asks with parameter 1, codes 75, 76 and 88 with parameter 3, code 5 and a silent line not
// at all. In code1_then_75 the first extended reply is itself 4B, which is 75, so a second request
// goes out with parameter 3; its text lands in angle brackets after the description of code 1, and
// the error number ends as 0. In code1_answered the text "6" is looked up as an extended code.
// With the box hidden nothing is asked and the command's own code stays.
INSTANTIATE_TEST_SUITE_P(
    ExtendedErrors, SendCommandTable,
    ::testing::Values(
        ExtRow{.name = "code1_answered", .firstErr = "01", .ext = {"006"}, .extParams = {"1"}, .errNo = 0,
               .descTail = "Функция невыполнима при данном статусе аппарата:\r\r"
                           "< Нет памяти для закрытия смены в ФП(ПСП) >"},
        ExtRow{.name = "code1_silent", .firstErr = "01", .ext = {""}, .extParams = {"1"}, .errNo = 254,
               .descTail = "Функция невыполнима"},
        ExtRow{.name = "code1_then_75", .firstErr = "01", .ext = {"4B", "00Реквизит 1008"}, .extParams = {"1", "3"},
               .errNo = 0, .descTail = "Функция невыполнима при данном статусе аппарата <Реквизит 1008>"},
        ExtRow{.name = "code75", .firstErr = "4B", .ext = {"00text"}, .extParams = {"3"}, .errNo = 0,
               .descTail = "Ошибка при обмене данными с ЭКЛЗ <text>"},
        ExtRow{.name = "code76", .firstErr = "4C", .ext = {"00t76"}, .extParams = {"3"}, .errNo = 0,
               .descTail = "Передан дублирующий реквизит <t76>"},
        ExtRow{.name = "code88", .firstErr = "58", .ext = {"05"}, .extParams = {"3"}, .errNo = 5,
               .descTail = "Некорректные параметры реквизита"},
        ExtRow{.name = "code5", .firstErr = "05", .ext = {}, .extParams = {}, .errNo = 5,
               .descTail = "Таймаут при передаче байта информации"},
        ExtRow{.name = "link_254", .firstErr = "silent", .ext = {}, .extParams = {}, .errNo = 254,
               .descTail = "Ошибка чтения"},
        ExtRow{.name = "code1_no_box", .firstErr = "01", .ext = {}, .box = Box::Hidden, .extParams = {}, .errNo = 1,
               .descTail = ""},
        ExtRow{.name = "code75_no_box", .firstErr = "4B", .ext = {}, .box = Box::Hidden, .extParams = {}, .errNo = 75,
               .descTail = ""}),
    [](const ::testing::TestParamInfo<ExtRow>& info) { return std::string(info.param.name); });

TEST_F(LinkTest, SuccessfulCommandAsksNothingMore) {
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "600"}));
  std::vector<std::string> p;
  p.push_back("2");
  const TCommandResult result = Reg->SendCommand(COMM_GetInfo, "", p);
  // The result itself converts to true on success.
  EXPECT_TRUE(result);
  EXPECT_EQ(Requests(*Line).size(), 1u);
  EXPECT_EQ(result.Fields, (std::vector<std::string>{"2", "600"}));
  EXPECT_EQ(p, (std::vector<std::string>{"2"})) << "the parameters are the caller's, untouched";
}

}  // namespace
