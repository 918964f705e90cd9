// The quoting of a printed command's words, for both shells.
#include "ShellWords.h"

#include <filesystem>
#include <string_view>

namespace {

bool PlainIn(std::string_view text, std::string_view others) {
  // Empty text counts as not plain, so an empty word is printed as a pair of quotes instead of
  // vanishing from the command.
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && others.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

namespace {

std::string PosixQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote closes, an escaped apostrophe
      // follows and a new quote opens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string PosixShellWord(const std::string& text) {
  return PlainIn(text, "_-./:@%+=,") ? text : PosixQuoted(text);
}

std::string PosixProgramWord(const std::string& text) {
  return PlainIn(text, "_-./:@%+,") ? text : PosixQuoted(text);
}

std::string CmdWord(const std::string& text) {
  if (PlainIn(text, "_-./:@+")) return text;
  std::string out = "\"";
  std::size_t backslashes = 0;  // ending what is inside the quotes so far
  // A quote that closes after backslashes would be taken as escaped by them.
  const auto close = [&out, &backslashes] {
    out.append(backslashes, '\\');
    out += '"';
  };
  for (const char c : text) {
    if (c == '%') {
      close();
      // The % stands between two quoted parts: 50%x becomes "50"%"x".
      out += "%\"";
      // The reopened quote is still empty, so backslashes before the % must not be doubled again
      // at the next close.
      backslashes = 0;
      continue;
    }
    out += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  close();
  return out;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  // When no absolute path can be made, the path is given back as it came.
  if (error) return path;
  const std::u8string text = absolute.u8string();
  return std::string(text.begin(), text.end());
}
