#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "CodePage.h"
#include "Hex.h"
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

bool ParseLineCheck(const std::string& v, TLineCheck& out) {
  const std::string s = Lower(v);
  if (s == "auto") {
    out = TLineCheck::Auto;
  } else if (s == "always") {
    out = TLineCheck::Always;
  } else if (s == "off") {
    out = TLineCheck::Off;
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

// Text from the file as it may appear in a message: control bytes escaped.
std::string Shown(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x" + HexByte(u);
    } else {
      out += c;
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where a comment starts in line, looking from `from` on: a ';' or '#' after
// a blank. One right after other text is data, so a password such as "AB;C"
// needs no quotes.
std::size_t CommentStart(const std::string& line, std::size_t from) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i < line.size(); ++i) {
    if ((line[i] == ';' || line[i] == '#') && IsBlank(line[i - 1])) return i;
  }
  return std::string::npos;
}

// The value that starts at `from` in line: quoted (taken as written, ""
// for a quote; only blanks or a comment may follow the closing quote) or
// plain (up to a comment, trimmed).
bool ValueOf(const std::string& line, std::size_t from, std::string& value, std::string& problem) {
  std::size_t i = from;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') {
    const std::size_t comment = CommentStart(line, from);
    value = TrimText(comment == std::string::npos ? line.substr(from) : line.substr(from, comment - from));
    return true;
  }
  value.clear();
  for (++i; i < line.size(); ++i) {
    if (line[i] != '"') {
      value += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      const std::string rest = TrimText(line.substr(i + 1));
      if (rest.empty() || rest[0] == ';' || rest[0] == '#') return true;
      problem = "text after the closing quote";
      return false;
    }
  }
  problem = "no closing quote";
  return false;
}

}  // namespace

bool TSettingsFile::Parse(const std::string& text) {
  Entries.clear();
  KeyLines.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ParseLine(TrimText(line), number)) return false;
  }
  return true;
}

bool TSettingsFile::ParseLine(const std::string& line, int number) {
  const std::string where = "line " + std::to_string(number);
  if (line.empty() || line[0] == ';' || line[0] == '#') return true;
  if (line[0] == '[') {
    const std::string header = TrimText(line.substr(0, CommentStart(line, 1)));
    if (header.back() == ']') return true;
  }
  const std::size_t eq = line.find('=');
  const std::string key = eq == std::string::npos ? std::string() : TrimText(line.substr(0, eq));
  if (key.empty()) {
    LoadError = where + " is not \"Key = Value\"";
    return false;
  }
  std::string value, problem;
  if (!ValueOf(line, eq + 1, value, problem)) {
    LoadError = where + ": " + problem;
    return false;
  }
  const std::string id = Lower(key);
  if (const auto first = KeyLines.find(id); first != KeyLines.end()) {
    LoadError = where + ": \"" + Shown(key) + "\" is given twice (first on line " + std::to_string(first->second) + ")";
    return false;
  }
  KeyLines[id] = number;
  Entries[id] = value;
  return true;
}

bool TSettingsFile::Load() {
  Present = false;
  LoadError.clear();
  Entries.clear();
  const TFileKind kind = FileKindOf(FileName);
  if (kind == TFileKind::Absent) {
    // Only the default file stands for the defaults; a name the operator
    // gave that is not there is most likely a typing mistake.
    if (Source == TSettingsSource::Default) return true;
    LoadError = Source == TSettingsSource::Argument ? "does not exist (named by the -f argument)"
                                                     : "does not exist (named by MEMXFR_SETTINGS)";
    return false;
  }
  Present = true;
  // Not the defaults: the file's password or time-outs would be ignored.
  if (kind == TFileKind::Unreachable) {
    LoadError = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (kind != TFileKind::Regular) {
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
    } else if (key == "linecheck") {
      ok = ParseLineCheck(value, settings.LineCheck);
    } else if (key == "digest") {
      ok = ParseBool(value, settings.Digest);
    } else if (key == "reconnecttimeout") {
      ok = ParseRange(value, 0, 3600, settings.ReconnectTimeout);
    } else if (key == "logfile") {
      settings.LogFile = TrimText(value);  // empty: next to the program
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
