// The platform-independent part of the console output.
#include "Console.h"

namespace {

// The code point of the well-formed sequence at text[i], and its length;
// 0 when there is none.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // min is the least code point needing this length: C0 80 decodes to 0, below 0x80, and is
    // refused.
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  // i is inside text, so the subtraction cannot wrap, and the loop below never reads past the end.
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence or bad byte yields more units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = DecodeOne(text, i, cp);
    if (len == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

std::u16string ConsoleText(std::string_view text) {
  std::u16string out;
  char16_t last = 0;
  for (const char16_t c : Utf8ToUtf16(text)) {
    // last is the preceding input unit, so CR LF stays whole while LF LF becomes CR LF CR LF.
    if (c == u'\n' && last != u'\r') out += u'\r';
    out += c;
    last = c;
  }
  return out;
}

bool ConsoleWriteLine(TConsoleStream stream, std::string_view text) {
  // The line end joins a copy first, so one ConsoleWrite carries the whole line.
  std::string line(text);
  line += '\n';
  return ConsoleWrite(stream, line);
}
