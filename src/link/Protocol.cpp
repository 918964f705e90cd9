// The request frame.
#include "Protocol.h"

#include <algorithm>

#include "Hex.h"

std::string BuildRequestFrame(uint8_t id, uint8_t commNo, const TParamList& params, const std::string& password,
                              bool cp866) {
  std::string body = password;
  body += static_cast<char>(id);
  body += HexByte(commNo);
  // At most 256 parameters go into one frame.
  const int count = std::min(params.Count(), 256);
  for (int i = 0; i < count; ++i) {
    body += ASCIIToCommand(params.Get(i), cp866);
    body += sDelim;
  }
  body += sETX;
  return std::string(1, sSTX) + body + CalcBCC(body);
}
