// Console output on POSIX: terminals take UTF-8 like any other stream.
#include <unistd.h>

#include "Console.h"

namespace {

std::FILE* StreamOf(TConsoleStream stream) { return stream == TConsoleStream::Out ? stdout : stderr; }

}  // namespace

bool ConsoleWrite(TConsoleStream stream, std::string_view text) {
  std::FILE* f = StreamOf(stream);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  std::clearerr(f);
  return written;
}

bool IsConsole(std::FILE* stream) { return isatty(fileno(stream)) == 1; }
