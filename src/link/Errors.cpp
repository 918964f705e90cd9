// Command entry and the descriptions of result codes.
#include <cstdio>

#include "Hex.h"
#include "Regist.h"
#include "TextParse.h"

namespace {

// Extended error texts: {code, text without fiscal storage, text with it};
// nullptr where a column has no text.
struct TExtError {
  // Rows are searched by this code, not indexed by position, so their order is free; the first
  // matching row whose chosen column has text wins.
  uint8_t Code;
  const char* Plain;
  // Used when IsFN is set; codes 22 to 36 have text only here, and code 6 only in Plain.
  const char* Fn;
};

const TExtError kExtErrors[] = {
    {0, "Ошибок не было.", "Ошибок не было."},
    {1, "Не была вызвана функция \"Начало работы\u201D", "Не была вызвана функция \"Начало работы\u201D"},
    {2, "Нефискальный режим", "Нефискальный режим"},
    {3, "Архив ЭКЛЗ закрыт", "Архив ФН закрыт"},
    {4, "ЭКЛЗ не активирована", "ФН не зарегистрирован"},
    {5, "ЭКЛЗ активирована", "ФН зарегистрирован"},
    {6, "Нет памяти для закрытия смены в ФП(ПСП)", nullptr},
    {7, "Был введен неверный пароль доступа к ФП(ПСП)", "Нет изменений для перерегистрации ФН"},
    {8, "Документ не был открыт", "Документ не был открыт"},
    {9, "Предыдущий документ не закрыт", "Предыдущий документ не закрыт"},
    {10, "Сторнирование на копии документа", "Сторнирование на копии документа"},
    {11, "Состояние документа не равно 1", "Состояние документа не равно 1"},
    {12, "Состояние документа не равно 1 или 2", "Состояние документа не равно 1 или 2"},
    {13, "Состояние документа не равно 1 или 2 или 3", "Состояние документа не равно 1 или 2 или 3"},
    {14, "Состояние документа не равно 4", "Состояние документа не равно 4"},
    {15, "Документ закрыт в ЭКЛЗ", "Документ закрыт в ФН"},
    {16, "Документ не является продажей или возвратом", "Документ не является приходом или возвратом прихода"},
    {17, "Документ не является внесением или изъятием", "Документ не является внесением или изъятием"},
    {18, "Документ не является сервисным", "Документ не является сервисным"},
    {19, "Документ является сервисным", "Документ является сервисным"},
    {20, "Установлена ЭКЛЗ, активированная в составе другой ККТ", "Смена не открыта"},
    {21, "Фатальная ошибка ЭКЛЗ", "Фатальная ошибка ФН"},
    {22, nullptr, "ФН не в режиме получения документа для ОФД"},
    {23, nullptr, "Не задан адрес сайта ФНС"},
    {24, nullptr, "Не задано наименование ОФД"},
    {25, nullptr, "Не задан ИНН ОФД"},
    {26, nullptr, "Нулевой итог документа"},
    {27, nullptr, "Не задано место расчетов"},
    {28, nullptr, "Не задан номер автомата"},
    {29, nullptr, "Допустим только один кредит"},
    {30, nullptr, "Не задан адрес отправителя"},
    {31, nullptr, "Не задано наименование пользователя"},
    {32, nullptr, "Не задан адрес пользователя"},
    {33, nullptr, "Не задан кассир"},
    {34, nullptr, "Имеются неотосланные документы"},
    {35, nullptr, "Допустима только 1 скидка"},
    {36, nullptr, "Неверный признак товарной позиции"},
};

// The count is checked first, so Get(1) is not reached on a reply with fewer than two fields.
bool SecondFieldAsInteger(const TParamList& params, int32_t& value) {
  return params.Count() >= 2 && ParseInteger(params.Get(1), value);
}

}  // namespace

// Sends the command and, if it fails with IsShowMBox on, builds a description, asking the device
// for details with a second command after codes 1, 75, 76 and 88. Code keeps the first command's
// error, while ErrNo is left as the follow-up set it.
TCommandResult TRegistrator::SendCommand(uint8_t CommNo, const std::string& CommName, TParamList& Params) {
  TCommandResult result;
  result.Ok = SendCommandPrim(CommNo, CommName, Params);
  result.Code = ErrNo;
  result.LineFailed = !result.Ok && ErrNo >= 240;
  // Without IsShowMBox a failure returns no description, and no second command goes out.
  if (result.Ok || !IsShowMBox) return result;

  // Noted now, with the description, because the follow-up puts its own outcome into ErrNo.
  result.ExtendedAsked = ErrNo == 1 || ErrNo == 75 || ErrNo == 76 || ErrNo == 88;
  std::string s = GetErrorDesc(ErrNo);
  if (ErrNo == 1) {
    ExtParams->Clear();
    ExtParams->Add("1");
    int32_t ext = 0;
    // ExtParams carries the request out and the reply's fields back; the second field holds the
    // extended code.
    if (SendCommandPrim(COMM_GetExtError, "", *ExtParams) && SecondFieldAsInteger(*ExtParams, ext)) {
      // Only the low byte is looked up: 263 becomes 7.
      const std::string s1 = GetExtErrorDesc(static_cast<uint8_t>(ext & 0xFF));
      if (!s1.empty()) s += ":\r\r< " + s1 + " >";
    }
  }
  if (ErrNo == 75 || ErrNo == 76 || ErrNo == 88) {
    ExtParams->Clear();
    ExtParams->Add("3");
    // Here the second field is appended as it came, with no table lookup; if the follow-up fails,
    // the plain description stands.
    if (SendCommandPrim(COMM_GetExtError, "", *ExtParams) && ExtParams->Count() >= 2) {
      s += " <" + ExtParams->Get(1) + ">";
    }
  }
  if (result.ExtendedAsked) {
    result.ExtendedCode = ErrNo;
    // A line that fails during the follow-up counts too: code 1, then 255, gives Code 1,
    // ExtendedCode 255 and LineFailed true.
    result.LineFailed = ErrNo >= 240;
  }
  result.Description = s;
  return result;
}

std::string TRegistrator::GetErrorDesc(uint8_t Code) const {
  for (const ErrorRow& row : Errors) {
    if (row.ErrNo == Code) return row.Desc;
  }
  // Code 66 without a row gives "Ошибка 42h".
  return "Ошибка " + HexByte(Code) + "h";
}

std::string TRegistrator::GetExtErrorDesc(uint8_t ExtErrNo) const {
  for (const TExtError& e : kExtErrors) {
    if (e.Code != ExtErrNo) continue;
    const char* text = IsFN ? e.Fn : e.Plain;
    // A null column falls through to the general text below, as for code 22 with IsFN off.
    if (text) return text;
  }
  return "Неизвестная ошибка";
}

// Rewrites the rows in place, so later GetErrorDesc calls return the new texts. Rows 0x4A and 0x4B
// are replaced whole and bypass EKLZNameReplace.
void TRegistrator::ReplaceFNErrors() {
  for (ErrorRow& row : Errors) {
    if (row.ErrNo == 0x4A) {
      row.Desc = "Команда не соответствует текущей версии ФФД";
    } else if (row.ErrNo == 0x4B) {
      row.Desc = "Передан неразрешенный реквизит";
    } else {
      row.Desc = EKLZNameReplace(row.Desc);
    }
  }
}
