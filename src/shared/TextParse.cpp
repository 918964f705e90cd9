// Text as the tool reads it: trimming, integers, case, path parts, and
// text as a message shows it.
#include "TextParse.h"

#include <cctype>
#include <cstdint>

#include "Hex.h"
#include "Platform.h"

// Trims, reads and escapes short texts, keeping no state between calls. ParseInteger works through
// blanks, sign, base prefix and digits in turn. ChangeExtension relies on DirectoryOf to tell a
// dot in the file name from one in a directory. ShownText asks KeptLength at each position how
// many bytes to copy unchanged, and KeptLength turns to Utf8Length when whole sequences are to be
// kept.
std::string TrimText(std::string_view s) {
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// value is written only on success, so after false the caller's number stands as it was.
bool ParseInteger(std::string_view s, int32_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  // Accumulate in 64 bits; hexadecimal may fill all 32 bits (as $FFFFFFFF = -1).
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    } else {
      return false;
    }
    acc = acc * base + digit;
    // Checked after each digit, so acc enters the next step at no more than 0xFFFFFFFF and the
    // 64-bit product cannot overflow, however long the text.
    if (acc > 0xFFFFFFFFLL) return false;
  }
  if (base == 10) {
    // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
    if (negative ? acc > 2147483648LL : acc > 2147483647LL) return false;
    value = static_cast<int32_t>(negative ? -acc : acc);
    return true;
  }
  auto bits = static_cast<uint32_t>(acc);
  // Negated as unsigned, where wrapping is defined: -$1 becomes 0xFFFFFFFF, read as -1, and
  // -$FFFFFFFF becomes 1.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string DirectoryOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  const std::size_t dirEnd = DirectoryOf(path).size();
  const std::size_t dot = path.rfind('.');
  // A dot before dirEnd belongs to a directory: in "a.b/c" the dot is at 1 and the name starts at
  // 4, so ext is appended instead.
  if (dot != std::string::npos && dot >= dirEnd) return path.substr(0, dot) + ext;
  return path + ext;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are no valid sequence.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards lies past U+10FFFF, so these
  // get 0, as a stray continuation byte does.
  const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

namespace {

// The length of the sequence at s[i] kept as it is, 0 for a byte to escape.
std::size_t KeptLength(const std::string& s, std::size_t i, TShownBytes keep) {
  const auto u = static_cast<unsigned char>(s[i]);
  if (u < 0x20 || u == 0x7F) return 0;
  switch (keep) {
    case TShownBytes::Utf8: return Utf8Length(s, i);
    case TShownBytes::AllButControl: return 1;
    case TShownBytes::PrintableAscii: return u < 0x80 ? 1 : 0;
  }
  return 0;
}

}  // namespace

std::string ShownText(const std::string& s, TShownBytes keep) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = KeptLength(s, i, keep);
    if (n == 0) {
      out += "\\x" + HexByte(static_cast<unsigned char>(s[i]));
      // Step over one byte only, so that a good sequence right after a bad byte is still
      // recognised.
      ++i;
    } else {
      out += s.substr(i, n);
      i += n;
    }
  }
  return out;
}
