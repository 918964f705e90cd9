// Console output on Windows: a console is written in UTF-16 with the wide
// console call, whatever its code page; a file or pipe gets UTF-8 through
// the C library in text mode (line ends become CR LF).
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "Console.h"

namespace {

std::FILE* StreamOf(TConsoleStream stream) { return stream == TConsoleStream::Out ? stdout : stderr; }

HANDLE HandleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

// False when the console took nothing, so the bytes can go the other way.
bool WriteToConsole(HANDLE h, std::string_view text) {
  const std::u16string text16 = ConsoleText(text);
  const std::wstring wide(text16.begin(), text16.end());
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(h, wide.data() + done, chunk, &written, nullptr) || written == 0) return done > 0;
    done += written;
  }
  return true;
}

}  // namespace

bool ConsoleWrite(TConsoleStream stream, std::string_view text) {
  std::FILE* f = StreamOf(stream);
  std::fflush(f);  // bytes already buffered go first
  if (IsConsole(f) && WriteToConsole(HandleOf(f), text)) return true;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  std::clearerr(f);
  return written;
}

// A character device is not enough: NUL is one too, and only a console
// answers GetConsoleMode.
bool IsConsole(std::FILE* stream) {
  const HANDLE h = HandleOf(stream);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}
