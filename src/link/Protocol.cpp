// The request frame.
#include "Protocol.h"

#include <algorithm>

std::string BuildRequestFrame(uint8_t id, uint8_t commNo, const TParamList& params) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string body = CPassword;
  body += static_cast<char>(id);
  body += kHex[commNo >> 4];
  body += kHex[commNo & 0x0F];
  // At most 256 parameters go into one frame.
  const int count = std::min(params.Count(), 256);
  for (int i = 0; i < count; ++i) {
    body += ASCIIToCommand(params.Get(i));
    body += sDelim;
  }
  body += sETX;
  return std::string(1, sSTX) + body + CalcBCC(body);
}
