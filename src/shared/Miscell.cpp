// Frame text: the check characters, command parameters turned into frame
// bytes, and the fiscal-storage name put into a text.
#include "Miscell.h"

#include <algorithm>

#include "CodePage.h"
#include "Hex.h"

std::string CalcBCC(std::string_view s) {
  uint8_t x = 0;
  for (char c : s) x ^= static_cast<uint8_t>(c);
  return HexByte(x);
}

std::string ASCIIToCommand(std::string_view comm, bool cp866) {
  std::string bytes = codepage::Utf8ToAnsi(comm);
  // Only the bytes before the first NUL are translated; the rest passes as is.
  const std::size_t end = std::min(bytes.find('\0'), bytes.size());
  std::string head = bytes.substr(0, end);
  const std::string tail = bytes.substr(end);

  // Printable stand-ins let a caller put STX, ETX and FS inside a parameter.
  const std::pair<unsigned char, unsigned char> kStandIns[] = {
      {0xA6, 0x01}, {0xA4, 0x02}, {0xA7, 0x03}, {0xAC, 0x1C}};
  for (const auto& [from, to] : kStandIns) {
    for (char& c : head) {
      if (static_cast<unsigned char>(c) == from) c = static_cast<char>(to);
    }
  }
  if (cp866) head = codepage::AnsiToOem(head);
  for (char& c : head) {
    if (c == 0x01) c = static_cast<char>(0xDD);
  }
  return head + tail;
}

std::string EKLZNameReplace(std::string_view s, const std::string& name) {
  static const std::string kTerm = "ЭКЛЗ";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(kTerm, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += name;
    pos = hit + kTerm.size();
  }
  out.append(s.substr(pos));
  return out;
}
