/*
 * Turns bytes into hexadecimal digits through one digit table, and digits back into values by
 * character arithmetic, the pair reader building on the single-digit one.
 */
#include "Hex.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}  // namespace

std::string HexByte(uint8_t b) { return std::string {kDigits[b >> 4], kDigits[b & 0x0F]}; }

std::string HexText(const uint8_t* data, std::size_t count) {
  std::string s;
  s.reserve(count * 2);
  for (std::size_t k = 0; k < count; ++k) {
    s += kDigits[data[k] >> 4];
    s += kDigits[data[k] & 0x0F];
  }
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ReadHexByte(std::string_view s, std::size_t pos, uint8_t& out) {
  if (pos + 1 >= s.size()) return false;
  const int hi = HexValue(s[pos]), lo = HexValue(s[pos + 1]);
  // Both digits are checked before out is written, so a failure leaves it untouched; "7f" gives 7
  // * 16 + 15 = 127.
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>(hi * 16 + lo);
  return true;
}
