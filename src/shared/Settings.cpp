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

namespace {

// The readers of the table's rows: each checks its kind and range and sets
// its own member.
bool ReadPassword(const TSettingInfo&, const std::string& v, TSettings& s) {
  std::string bytes;
  if (!PasswordBytes(v, bytes)) return false;
  s.Password = v;
  return true;
}
bool ReadReadTimeout(const TSettingInfo& i, const std::string& v, TSettings& s) {
  return ParseRange(v, i.Min, i.Max, s.ReadTimeout);
}
bool ReadAnswerTimeout(const TSettingInfo& i, const std::string& v, TSettings& s) {
  return ParseRange(v, i.Min, i.Max, s.AnswerTimeout);
}
bool ReadChunkAttempts(const TSettingInfo& i, const std::string& v, TSettings& s) {
  return ParseRange(v, i.Min, i.Max, s.ChunkAttempts);
}
bool ReadVerify(const TSettingInfo&, const std::string& v, TSettings& s) { return ParseBool(v, s.Verify); }
bool ReadLog(const TSettingInfo&, const std::string& v, TSettings& s) { return ParseBool(v, s.Log); }
bool ReadLogFile(const TSettingInfo&, const std::string& v, TSettings& s) {
  s.LogFile = TrimText(v);  // empty: next to the program
  return true;
}
bool ReadLineCheck(const TSettingInfo&, const std::string& v, TSettings& s) { return ParseLineCheck(v, s.LineCheck); }
bool ReadDigest(const TSettingInfo&, const std::string& v, TSettings& s) { return ParseBool(v, s.Digest); }
bool ReadReconnectTimeout(const TSettingInfo& i, const std::string& v, TSettings& s) {
  return ParseRange(v, i.Min, i.Max, s.ReconnectTimeout);
}

using K = TSettingKind;
const std::vector<TSettingInfo> kSettings = {
    {"Password", K::Text, "KVTA", 0, 0, "the device's password, at most 4 characters", ReadPassword,
     "Password must be at most 4 single-byte characters"},
    {"ReadTimeout", K::Number, "500", 1, 60000, "ms to wait for one byte before asking with ENQ", ReadReadTimeout, nullptr},
    {"AnswerTimeout", K::Number, "15", 1, 3600, "s, the longest wait for one answer", ReadAnswerTimeout, nullptr},
    {"ChunkAttempts", K::Number, "10", 1, 1000,
     "attempts at one command (size query, read or write) before giving up", ReadChunkAttempts, nullptr},
    {"Verify", K::YesNo, "no", 0, 0, "after writing an area, read it back and compare", ReadVerify, nullptr},
    {"Log", K::YesNo, "no", 0, 0, "write the session log (Windows-1251 text)", ReadLog, nullptr},
    {"LogFile", K::Text, "", 0, 0,
     "the session log's file; empty: next to the program, with the extension .log", ReadLogFile, nullptr},
    {"LineCheck", K::Choice, "auto", 0, 0,
     "confirm every chunk by a second read: auto (once the line has shown noise), always, off", ReadLineCheck, nullptr},
    {"Digest", K::YesNo, "yes", 0, 0, "read mode writes FRAM-File.sha256 beside the images; modes W and V check it",
     ReadDigest, nullptr},
    {"ReconnectTimeout", K::Number, "5", 0, 3600, "s, how long a dropped TCP or RFC 2217 connection is tried again",
     ReadReconnectTimeout, nullptr},
};

std::string MeaningWithRange(const TSettingInfo& info) {
  std::string text = info.Meaning;
  if (info.Kind == TSettingKind::Number) text += " (" + std::to_string(info.Min) + ".." + std::to_string(info.Max) + ")";
  return text;
}

const TSettingInfo* FindSetting(const std::string& lowerKey) {
  for (const TSettingInfo& info : kSettings) {
    if (Lower(info.Name) == lowerKey) return &info;
  }
  return nullptr;
}

}  // namespace

const std::vector<TSettingInfo>& SettingsTable() { return kSettings; }

std::string ExampleSettingsText() {
  std::string text = "[memxfr]\n";
  for (const TSettingInfo& info : kSettings) {
    std::string line = std::string(info.Name) + " = " + info.Default;
    // The comments line up in one column, as a reader edits the file.
    if (line.size() < 23) line.resize(23, ' ');
    text += line + "; " + MeaningWithRange(info) + "\n";
  }
  return text;
}

std::string ManualSettingsText() {
  std::string text;
  for (const TSettingInfo& info : kSettings) {
    text += ".TP\n";
    text += *info.Default ? std::string(".BI \"") + info.Name + " = \" " + info.Default + "\n"
                          : std::string(".BR \"") + info.Name + " = \" (empty)\n";
    text += MeaningWithRange(info) + ".\n";
  }
  return text;
}

bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error) {
  for (const auto& [key, value] : file.Values()) {
    const TSettingInfo* info = FindSetting(key);
    if (info == nullptr) {
      error = "unknown setting \"" + Shown(key) + "\"";
      return false;
    }
    if (!info->Read(*info, value, settings)) {
      error = info->Refusal ? std::string(info->Refusal)
                            : "bad value \"" + Shown(value) + "\" for setting \"" + key + "\"";
      return false;
    }
  }
  return true;
}
