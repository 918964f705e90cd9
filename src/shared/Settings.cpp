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
#include "SettingsTable.h"
#include "TextParse.h"

namespace {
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
                                ShownText(Pending.substr(0, 32)) + "...\"); lines hold at most " +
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
  LineReadIn.clear();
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
  LineReadIn = OtherText.Name;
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
    return Refuse(number, "not \"Key = Value\": \"" + ShownText(read) +
                              "\"; a line holds Key = Value, a [section] or a comment after ; or #");
  }
  const TSettingInfo* info = FindSetting(LowerAscii(key));
  std::string value, problem;
  if (!ValueOf(line, eq + 1, value, problem)) {
    // The password is not shown, even in a line that could not be read.
    const std::string shown = info && info->Secret ? ShownText(key) + " = (not shown)" : ShownText(read);
    return Refuse(number, problem + " in \"" + shown + "\"; a value in quotes ends with a quote (\"\" stands for one "
                                                        "quote inside), and only a comment may follow it");
  }
  if (info == nullptr) return Refuse(number, UnknownSettingText(key));
  const std::string id = LowerAscii(key);
  if (const auto first = KeyLines.find(id); first != KeyLines.end()) {
    return Refuse(number, "\"" + ShownText(key) + "\" is given twice (first on line " + std::to_string(first->second) +
                              "); give each setting once");
  }
  KeyLines[id] = number;
  ByKey[id] = value;
  InOrder.push_back({.Key = key, .Value = value, .Line = number, .ReadIn = LineReadIn});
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
  std::string whyNot;
  std::FILE* f = OpenPlainFile(FileName, "rb", whyNot);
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
namespace {

// A line that is not UTF-8 was read in the ANSI code page; whether the file
// was saved in that one, nobody can tell from its bytes, so the message says
// what was done and the way to no doubt at all.
std::string ReadInNote(const TSettingsEntry& entry) {
  if (entry.ReadIn.empty()) return "";
  return ". The line is not UTF-8, so it was read in " + entry.ReadIn +
         " (this system's ANSI code page); if the file was saved in another code page, its characters were read "
         "wrong: save the file as UTF-8 (Notepad: Save As, Encoding UTF-8)";
}

}  // namespace

bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error) {
  for (const TSettingsEntry& entry : file.Entries()) {
    const std::string where = file.Name() + ":" + std::to_string(entry.Line) + ": ";
    const TSettingInfo* info = FindSetting(LowerAscii(entry.Key));
    if (info == nullptr) {
      error = where + UnknownSettingText(entry.Key);
      return false;
    }
    if (!info->Read(*info, entry.Value, settings)) {
      const std::string value = info->Secret ? "" : " \"" + ShownText(entry.Value) + "\"";
      error = where + "bad value" + value + " for \"" + ShownText(entry.Key) + "\"" +
              (info->Secret ? " (not shown)" : "") + "; it may be " + AllowedValues(*info) + ReadInNote(entry);
      return false;
    }
  }
  return true;
}
