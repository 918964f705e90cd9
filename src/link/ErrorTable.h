// The result codes' descriptions: the fixed rows (ErrorsPrim) and the rows
// in use (Errors), which the fiscal-storage texts may replace.
#pragma once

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
extern ErrorRow Errors[ErrorCount];
