// The result codes' descriptions: the fixed rows (ErrorsPrim), read-only,
// and the link's own table, whose rows the fiscal-storage texts may
// replace at run time, with the extended errors' texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ErrorRec {
  uint8_t ErrNo;
  const char* Desc;
};
struct ErrorRow {
  uint8_t ErrNo;
  std::string Desc;
};
constexpr int ErrorCount = 53;
extern const ErrorRec ErrorsPrim[ErrorCount];

class TErrorTable {
 public:
  TErrorTable();
  // The row's text for a result code, or "Ошибка XXh".
  std::string GetErrorDesc(uint8_t Code) const;
  // An extended error's text, from the column IsFN chooses.
  std::string GetExtErrorDesc(uint8_t ExtErrNo) const;
  // The rows rewritten for fiscal storage: EKLZName in place of "ЭКЛЗ",
  // and two rows of their own.
  void ReplaceFNErrors();
  const std::array<ErrorRow, ErrorCount>& Rows() const { return Errors; }

  bool IsFN = false;               // the device keeps fiscal storage: the extended texts' second column
  std::string EKLZName = "ЭКЛЗ";  // what ReplaceFNErrors writes for "ЭКЛЗ"

 private:
  std::array<ErrorRow, ErrorCount> Errors;
};
