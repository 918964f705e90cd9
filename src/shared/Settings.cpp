#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>

#include "CodePage.h"
#include "Hex.h"
#include "Platform.h"
#include "TextParse.h"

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

// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are no valid sequence.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                    : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Text from the file as it may appear in a message: control bytes, and
// bytes that are no UTF-8, as \xHH, so that what an editor hides shows.
std::string Shown(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    const std::size_t n = Utf8Length(s, i);
    if (n == 0 || u < 0x20 || u == 0x7F) {
      out += "\\x" + HexByte(u);
      ++i;
    } else {
      out += s.substr(i, n);
      i += n;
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

const TSettingInfo* FindSetting(const std::string& key);
std::string UnknownSetting(const std::string& key);
const char* const kBom = "\xEF\xBB\xBF";

bool StartsWithBom(const std::string& s) { return s.rfind(kBom, 0) == 0; }

}  // namespace

void TSettingsFile::Begin() {
  LoadError.clear();
  ByKey.clear();
  InOrder.clear();
  KeyLines.clear();
  Pending.clear();
  Number = 1;
  AfterCr = false;
  MarkedUtf8 = false;
}

bool TSettingsFile::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (AfterCr) {
      AfterCr = false;
      if (c == '\n') continue;  // the LF of a CR LF pair
    }
    if (c == '\n' || c == '\r') {
      AfterCr = c == '\r';
      if (!EndLine()) return false;
      continue;
    }
    Pending += c;
    // The first line may carry a byte-order mark before its limit.
    const std::size_t limit = kSettingsLineLimit + (Number == 1 && StartsWithBom(Pending) ? 3 : 0);
    if (Pending.size() > limit) {
      return Refuse(Number, "the line is longer than " + std::to_string(kSettingsLineLimit) + " bytes (it begins \"" +
                                Shown(Pending.substr(0, 32)) + "...\"); lines hold at most " +
                                std::to_string(kSettingsLineLimit) + " bytes");
    }
  }
  return true;
}

bool TSettingsFile::Finish() { return Pending.empty() || EndLine(); }

bool TSettingsFile::EndLine() {
  std::string line;
  line.swap(Pending);
  if (Number == 1 && StartsWithBom(line)) {
    line.erase(0, 3);
    MarkedUtf8 = true;
  }
  return AsUtf8(line) && ParseLine(line, Number++);
}

// A guess at a line that is neither UTF-8 nor the other code page would make
// a file name or a password out of the wrong characters: it is refused.
bool TSettingsFile::AsUtf8(std::string& line) {
  std::size_t bad = 0;
  while (bad < line.size() && Utf8Length(line, bad) != 0) bad += Utf8Length(line, bad);
  if (bad == line.size()) return true;
  const auto where = [&](std::size_t at) {
    return "byte \\x" + HexByte(static_cast<unsigned char>(line[at])) + " at column " + std::to_string(at + 1);
  };
  const std::string fix = "; save the file as UTF-8 (Notepad: Save As, Encoding UTF-8)";
  if (MarkedUtf8) return Refuse(Number, "not UTF-8 text (" + where(bad) + "), though the file begins with the UTF-8 mark" + fix);
  if (!OtherText.ToUtf8) return Refuse(Number, "not UTF-8 text (" + where(bad) + ")" + fix);
  std::string text;
  if (!OtherText.ToUtf8(line, text, bad)) {
    return Refuse(Number, "neither UTF-8 nor " + OtherText.Name + " text (" + where(bad) + " is in neither)" + fix);
  }
  line = std::move(text);
  return true;
}

bool TSettingsFile::Parse(const std::string& text) {
  Begin();
  return Feed(text.data(), text.size()) && Finish();
}

bool TSettingsFile::Refuse(int number, const std::string& what) {
  LoadError = FileName + ":" + std::to_string(number) + ": " + what;
  return false;
}

bool TSettingsFile::ParseLine(const std::string& read, int number) {
  const std::string line = TrimText(read);
  if (line.empty() || line[0] == ';' || line[0] == '#') return true;
  if (line[0] == '[') {
    const std::string header = TrimText(line.substr(0, CommentStart(line, 1)));
    if (header.back() == ']') return true;
  }
  const std::size_t eq = line.find('=');
  const std::string key = eq == std::string::npos ? std::string() : TrimText(line.substr(0, eq));
  if (key.empty()) {
    return Refuse(number, "not \"Key = Value\": \"" + Shown(read) +
                              "\"; a line holds Key = Value, a [section] or a comment after ; or #");
  }
  const TSettingInfo* info = FindSetting(Lower(key));
  std::string value, problem;
  if (!ValueOf(line, eq + 1, value, problem)) {
    // The password is not shown, even in a line that could not be read.
    const std::string shown = info && info->Secret ? Shown(key) + " = (not shown)" : Shown(read);
    return Refuse(number, problem + " in \"" + shown + "\"; a value in quotes ends with a quote (\"\" stands for one "
                                                        "quote inside), and only a comment may follow it");
  }
  if (info == nullptr) return Refuse(number, UnknownSetting(key));
  const std::string id = Lower(key);
  if (const auto first = KeyLines.find(id); first != KeyLines.end()) {
    return Refuse(number, "\"" + Shown(key) + "\" is given twice (first on line " + std::to_string(first->second) +
                              "); give each setting once");
  }
  KeyLines[id] = number;
  ByKey[id] = value;
  InOrder.push_back({.Key = key, .Value = value, .Line = number});
  return true;
}

namespace {

// For a relative name, the folder it was looked for in, whole: the folder a
// service script starts in is seldom the one its author had in mind.
std::string WhereLookedFor(const std::string& name) {
  std::error_code error;
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  if (path.is_absolute()) return "";
  const std::u8string folder = std::filesystem::current_path(error).u8string();
  if (error) return "";
  return "; a relative name is looked for in the current folder, " + std::string(folder.begin(), folder.end());
}

// A shell expands ~ only at the start of a word (and after = in an
// assignment): in -f~/memxfr.ini, or in quotes, it stays a ~.
std::string TildeHint(const std::string& name) {
  if (name.empty() || name[0] != '~') return "";
  return ". The shell left the ~ as it is (it expands ~ only at the start of a word, not after -f nor in quotes): "
         "write $HOME in its place, as in -f$HOME/memxfr.ini, or the whole path";
}

}  // namespace

bool TSettingsFile::Load() {
  Present = false;
  Begin();
  const TFileKind kind = FileKindOf(FileName);
  if (kind == TFileKind::Absent) {
    // Only the default file stands for the defaults; a name the operator
    // gave that is not there is most likely a typing mistake.
    if (Source == TSettingsSource::Default) return true;
    LoadError = FileName + (Source == TSettingsSource::Argument ? ": does not exist (named by the -f argument"
                                                                 : ": does not exist (named by MEMXFR_SETTINGS") +
                WhereLookedFor(FileName) + ")" + TildeHint(FileName);
    return false;
  }
  Present = true;
  // Not the defaults: the file's password or time-outs would be ignored.
  if (kind == TFileKind::Unreachable) {
    LoadError = FileName + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (kind != TFileKind::Regular) {
    LoadError = FileName + ": not a regular file";
    return false;
  }
  std::FILE* f = OpenFileUtf8(FileName, "rb");
  if (!f) {
    LoadError = FileName + ": cannot be read";
    return false;
  }
  // Read in pieces and parsed as it comes: a bad line ends the reading.
  char buf[4096];
  bool parsed = true;
  std::size_t n;
  while (parsed && (n = std::fread(buf, 1, sizeof buf, f)) > 0) parsed = Feed(buf, n);
  const bool failed = parsed && std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    LoadError = FileName + ": cannot be read";
    return false;
  }
  return parsed && Finish();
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
bool ReadReport(const TSettingInfo&, const std::string& v, TSettings& s) {
  s.Report = TrimText(v);
  return true;
}
bool ReadUndo(const TSettingInfo&, const std::string& v, TSettings& s) { return ParseBool(v, s.Undo); }
bool ReadUndoFolder(const TSettingInfo&, const std::string& v, TSettings& s) {
  s.UndoFolder = TrimText(v);  // empty: beside the FRAM image
  return true;
}
bool ReadForceOtherModel(const TSettingInfo&, const std::string& v, TSettings& s) {
  return ParseBool(v, s.ForceOtherModel);
}
bool ReadReconnectTimeout(const TSettingInfo& i, const std::string& v, TSettings& s) {
  return ParseRange(v, i.Min, i.Max, s.ReconnectTimeout);
}

using K = TSettingKind;
const std::vector<TSettingInfo> kSettings = {
    {"Password", K::Text, "KVTA", 0, 0, "the device's password, at most 4 characters", ReadPassword,
     "at most 4 characters, all of them in Windows-1251", true},
    {"ReadTimeout", K::Number, "500", 1, 60000, "ms to wait for one byte before asking with ENQ", ReadReadTimeout},
    {"AnswerTimeout", K::Number, "15", 1, 3600, "s, the longest wait for one answer", ReadAnswerTimeout},
    {"ChunkAttempts", K::Number, "10", 1, 1000,
     "attempts at one command (size query, read or write) before giving up", ReadChunkAttempts},
    {"Verify", K::YesNo, "no", 0, 0, "after writing an area, read it back and compare", ReadVerify},
    {"Log", K::YesNo, "no", 0, 0, "write the session log (Windows-1251 text)", ReadLog},
    {"LogFile", K::Text, "", 0, 0,
     "the session log's file; empty: next to the program, with the extension .log", ReadLogFile},
    {"LineCheck", K::Choice, "auto", 0, 0,
     "confirm every chunk by a second read: auto (once the line has shown noise or the connection was made "
     "again), always, off", ReadLineCheck,
     "auto, always or off"},
    {"Digest", K::YesNo, "yes", 0, 0, "read mode writes FRAM-File.sha256 beside the images; modes W and V check it",
     ReadDigest},
    {"ReconnectTimeout", K::Number, "5", 0, 3600,
     "s, how long a dropped connection, or a serial port whose adapter went away, is tried again",
     ReadReconnectTimeout},
    {"Report", K::Text, "", 0, 0,
     "append one line of JSON about each run to this file (MEMXFR_REPORT, when set, wins); empty: none",
     ReadReport},
    {"Undo", K::YesNo, "yes", 0, 0,
     "mode W first reads the device's memory into an undo pair, and writes only the chunks that differ",
     ReadUndo},
    {"UndoFolder", K::Text, "", 0, 0, "the folder of the undo pairs; empty: beside the FRAM image", ReadUndoFolder},
    {"ForceOtherModel", K::YesNo, "no", 0, 0,
     "yes restores a FRAM image of the other model's size (64 KiB into 32 KiB): almost always another register's "
     "backup, which leaves this one's memory inconsistent",
     ReadForceOtherModel},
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

// How many single-byte insertions, deletions and replacements turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// An unknown key with the known one it most likely stands for, when one is
// close enough to be a typing slip; else every key there is.
std::string UnknownSetting(const std::string& key) {
  const TSettingInfo* nearest = nullptr;
  std::size_t best = 3;  // more than this many slips is another word
  for (const TSettingInfo& info : kSettings) {
    const std::size_t d = EditDistance(Lower(key), Lower(info.Name));
    if (d < best) {
      best = d;
      nearest = &info;
    }
  }
  const std::string what = "unknown setting \"" + Shown(key) + "\"; ";
  if (nearest != nullptr) return what + "did you mean " + nearest->Name + "?";
  std::string names;
  for (const TSettingInfo& info : kSettings) names += std::string(names.empty() ? "" : ", ") + info.Name;
  return what + "the settings are " + names;
}

// What a value of the row may be, for the message that refuses one.
std::string AllowedValues(const TSettingInfo& info) {
  switch (info.Kind) {
    case TSettingKind::Number:
      return "a whole number from " + std::to_string(info.Min) + " to " + std::to_string(info.Max);
    case TSettingKind::YesNo:
      return "yes or no (or 1 and 0, true and false, on and off)";
    case TSettingKind::Text:
    case TSettingKind::Choice:
      break;
  }
  return info.Allowed ? info.Allowed : "another value";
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
  for (const TSettingsEntry& entry : file.Entries()) {
    const std::string where = file.Name() + ":" + std::to_string(entry.Line) + ": ";
    const TSettingInfo* info = FindSetting(Lower(entry.Key));
    if (info == nullptr) {
      error = where + UnknownSetting(entry.Key);
      return false;
    }
    if (!info->Read(*info, entry.Value, settings)) {
      const std::string value = info->Secret ? "" : " \"" + Shown(entry.Value) + "\"";
      error = where + "bad value" + value + " for \"" + Shown(entry.Key) + "\"" +
              (info->Secret ? " (not shown)" : "") + "; it may be " + AllowedValues(*info);
      return false;
    }
  }
  return true;
}
