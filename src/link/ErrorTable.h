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
  // An extended error's text, from the column the device's storage
  // chooses (UseFiscalStorage).
  std::string GetExtErrorDesc(uint8_t ExtErrNo) const;
  // The device keeps fiscal storage: the extended texts' second column.
  void UseFiscalStorage(bool fn) { IsFN = fn; }
  // The rows rewritten for fiscal storage: storageName in place of "ЭКЛЗ",
  // and two rows of their own.
  void ReplaceFNErrors(const std::string& storageName);
  const std::array<ErrorRow, ErrorCount>& Rows() const { return Errors; }

 private:
  bool IsFN = false;
  std::array<ErrorRow, ErrorCount> Errors;
};
