// The code page of text files saved without UTF-8 on Windows: the system's
// ANSI code page, as older Notepad saves them.
#include <windows.h>

#include "CodePage.h"
#include "Platform.h"

namespace codepage {

namespace {

// Each character on its own (one byte, or a lead byte and the next), so
// that the first one without a character in the code page is found.
bool SystemAnsiToUtf8(std::string_view bytes, std::string& text, std::size_t& bad) {
  const UINT cp = GetACP();
  std::wstring wide;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = IsDBCSLeadByteEx(cp, static_cast<BYTE>(bytes[i])) && i + 1 < bytes.size() ? 2 : 1;
    wchar_t out[2];
    const int got = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(n), out, 2);
    // Windows maps a byte its code page leaves unassigned (0x81 in 1252,
    // 0x98 in 1251) to the control character of the same number: no text.
    if (got <= 0 || (out[0] >= 0x80 && out[0] <= 0x9F)) {
      bad = i;
      return false;
    }
    wide.append(out, static_cast<std::size_t>(got));
    i += n;
  }
  text = WideToUtf8(wide);
  return true;
}

}  // namespace

TextCodePage SystemAnsiCodePage() {
  const UINT cp = GetACP();
  // Where the ANSI code page is UTF-8 itself there is nothing else to try.
  if (cp == CP_UTF8) return {"UTF-8", nullptr};
  return {"Windows-" + std::to_string(cp), SystemAnsiToUtf8};
}

}  // namespace codepage
