#include "Settings.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

#include "CodePage.h"
#include "Miscell.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseBool(const std::string& v, bool& out) {
  const std::string s = Lower(v);
  if (s == "1" || s == "yes" || s == "true" || s == "on") {
    out = true;
  } else if (s == "0" || s == "no" || s == "false" || s == "off") {
    out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseRange(const std::string& v, int32_t lo, int32_t hi, int32_t& out) {
  int32_t n = 0;
  if (!ParseInteger(v, n) || n < lo || n > hi) return false;
  out = n;
  return true;
}

// Unreachable: the name may exist but cannot be looked at (no permission on
// a folder, a symbolic-link loop, a file used as a folder).
enum class FileKind { Absent, Unreachable, Regular, Other };

// File names are UTF-8; Windows wants them wide to reach every name.
FileKind KindOf(const std::string& name) {
#ifdef _WIN32
  struct _stat64 st {};
  if (_wstat64(Utf8ToWide(name).c_str(), &st) != 0) return errno == ENOENT ? FileKind::Absent : FileKind::Unreachable;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? FileKind::Regular : FileKind::Other;
#else
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT ? FileKind::Absent : FileKind::Unreachable;
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
#endif
}

// Text from the file as it may appear in a message: control bytes escaped.
std::string Shown(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool TSettingsFile::Parse(const std::string& text) {
  Entries.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = TrimText(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos || TrimText(trimmed.substr(0, eq)).empty()) {
      LoadError = "line " + std::to_string(number) + " is not \"Key = Value\"";
      return false;
    }
    Entries[Lower(TrimText(trimmed.substr(0, eq)))] = TrimText(trimmed.substr(eq + 1));
  }
  return true;
}

bool TSettingsFile::Load() {
  Present = false;
  LoadError.clear();
  Entries.clear();
  const FileKind kind = KindOf(FileName);
  if (kind == FileKind::Absent) return true;  // absent: the defaults
  Present = true;
  // Not the defaults: the file's password or time-outs would be ignored.
  if (kind == FileKind::Unreachable) {
    LoadError = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (kind != FileKind::Regular) {
    LoadError = "not a regular file";
    return false;
  }
  std::FILE* f = OpenFileUtf8(FileName, "rb");
  if (!f) {
    LoadError = "cannot be read";
    return false;
  }
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    LoadError = "cannot be read";
    return false;
  }
  return Parse(text);
}

bool PasswordBytes(const std::string& password, std::string& bytes) {
  const std::string ansi = codepage::Utf8ToAnsi(password);
  if (ansi.size() > 4 || codepage::AnsiToUtf8(ansi) != password) return false;
  bytes = ansi;
  return true;
}

bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error) {
  for (const auto& [key, value] : file.Values()) {
    bool ok = true;
    if (key == "password") {
      std::string bytes;
      ok = PasswordBytes(value, bytes);
      if (ok) settings.Password = value;
      if (!ok) {
        error = "Password must be at most 4 single-byte characters";
        return false;
      }
    } else if (key == "readtimeout") {
      ok = ParseRange(value, 1, 60000, settings.ReadTimeout);
    } else if (key == "answertimeout") {
      ok = ParseRange(value, 1, 3600, settings.AnswerTimeout);
    } else if (key == "chunkattempts") {
      ok = ParseRange(value, 1, 1000, settings.ChunkAttempts);
    } else if (key == "log") {
      ok = ParseBool(value, settings.Log);
    } else if (key == "verify") {
      ok = ParseBool(value, settings.Verify);
    } else {
      error = "unknown setting \"" + Shown(key) + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value \"" + Shown(value) + "\" for setting \"" + key + "\"";
      return false;
    }
  }
  return true;
}
