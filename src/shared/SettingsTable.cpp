// The table of settings: each setting's name, kind, range, meaning and
// reader, its built-in value as the file writes it, and the texts made from
// the table (the example file, the manual page's list).
#include "SettingsTable.h"

#include <algorithm>

#include "CodePage.h"
#include "TextParse.h"

namespace {

// Lower-cases first, so "Yes" and "ON" pass. A word outside both lists, the empty one included,
// returns false and leaves out as it was, so a refused line does not disturb the setting.
bool ParseBool(const std::string& v, bool& out) {
  const std::string s = LowerAscii(v);
  if (s == "1" || s == "yes" || s == "true" || s == "on") {
    out = true;
  } else if (s == "0" || s == "no" || s == "false" || s == "off") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// The three words must stay the ones LineCheckWord writes, or the example file would hold a value
// that is refused when read back.
bool ParseLineCheck(const std::string& v, TLineCheck& out) {
  const std::string s = LowerAscii(v);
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

// Both ends of the range are accepted: with 1..3600, "1" and "3600" pass while "0" and "3601"
// fail. Nothing is stored on failure, so the setting keeps its earlier value.
bool ParseRange(const std::string& v, int32_t lo, int32_t hi, int32_t& out) {
  int32_t n = 0;
  if (!ParseInteger(v, n) || n < lo || n > hi) return false;
  out = n;
  return true;
}

// The readers of the table's rows: each checks its kind and range and sets
// its own member.
bool ReadPassword(const TSettingInfo&, const std::string& v, TSettings& s) {
  // The converted bytes serve only as a check here and are dropped; the setting keeps the password
  // as the text given in the file.
  std::string bytes;
  if (!PasswordBytes(v, bytes)) return false;
  s.Password = v;
  return true;
}
// The limits come from the row itself, so the check, the refusal message and the printed range
// cannot drift apart.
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
  // Blanks inside quotes survive ValueOf, so this trim removes them at the ends of a quoted name
  // too.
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

// Writes words that ParseBool takes back, which keeps a written default readable.
std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string LineCheckWord(TLineCheck check) {
  switch (check) {
    case TLineCheck::Always: return "always";
    case TLineCheck::Off: return "off";
    // Auto leaves the switch and shares the final return, which also gives the function a result
    // for a value outside the enumeration.
    case TLineCheck::Auto: break;
  }
  return "auto";
}

using K = TSettingKind;
using S = const TSettings&;
// The order of rows is the order of the example file, the manual list and the names in
// UnknownSettingText. Fields are given by position, so Min and Max stand as 0, 0 in rows that are
// not numbers, where nothing reads them. A row whose reader can refuse a Text or Choice value
// needs its Allowed words, and a Secret row keeps its value out of the messages.
const std::vector<TSettingInfo> kSettings = {
    {"Password", K::Text, [](S s) { return s.Password; }, 0, 0, "the device's password, at most 4 characters", ReadPassword,
     "at most 4 characters, all of them in Windows-1251", true},
    {"ReadTimeout", K::Number, [](S s) { return std::to_string(s.ReadTimeout); }, 1, 60000, "ms to wait for one byte before asking with ENQ", ReadReadTimeout},
    {"AnswerTimeout", K::Number, [](S s) { return std::to_string(s.AnswerTimeout); }, 1, 3600, "s, the longest wait for one answer", ReadAnswerTimeout},
    {"ChunkAttempts", K::Number, [](S s) { return std::to_string(s.ChunkAttempts); }, 1, 1000,
     "attempts at one command (size query, read or write) before giving up", ReadChunkAttempts},
    {"Verify", K::YesNo, [](S s) { return YesNo(s.Verify); }, 0, 0, "after writing an area, read it back and compare", ReadVerify},
    {"Log", K::YesNo, [](S s) { return YesNo(s.Log); }, 0, 0, "write the session log (Windows-1251 text)", ReadLog},
    {"LogFile", K::Text, [](S s) { return s.LogFile; }, 0, 0,
     "the session log's file; empty: next to the program, with the extension .log", ReadLogFile},
    {"LineCheck", K::Choice, [](S s) { return LineCheckWord(s.LineCheck); }, 0, 0,
     "confirm every chunk by a second read: auto (once the line has shown noise or the connection was made "
     "again), always, off", ReadLineCheck,
     "auto, always or off"},
    {"Digest", K::YesNo, [](S s) { return YesNo(s.Digest); }, 0, 0, "read mode writes FRAM-File.sha256 beside the images; modes W and V check it",
     ReadDigest},
    {"ReconnectTimeout", K::Number, [](S s) { return std::to_string(s.ReconnectTimeout); }, 0, 3600,
     "s, how long a dropped connection, or a serial port whose adapter went away, is tried again",
     ReadReconnectTimeout},
    {"Report", K::Text, [](S s) { return s.Report; }, 0, 0,
     "append one line of JSON about each run to this file (MEMXFR_REPORT, when set, wins); empty: none",
     ReadReport},
    {"Undo", K::YesNo, [](S s) { return YesNo(s.Undo); }, 0, 0,
     "mode W first reads the device's memory into an undo pair, and writes only the chunks that differ",
     ReadUndo},
    {"UndoFolder", K::Text, [](S s) { return s.UndoFolder; }, 0, 0, "the folder of the undo pairs, which must take files; empty: beside the FRAM image", ReadUndoFolder},
    {"ForceOtherModel", K::YesNo, [](S s) { return YesNo(s.ForceOtherModel); }, 0, 0,
     "yes restores a FRAM image of the other model's size (64 KiB into 32 KiB): almost always another register's "
     "backup, which leaves this one's memory inconsistent",
     ReadForceOtherModel},
};

std::string MeaningWithRange(const TSettingInfo& info) {
  std::string text = info.Meaning;
  if (info.Kind == TSettingKind::Number) text += " (" + std::to_string(info.Min) + ".." + std::to_string(info.Max) + ")";
  return text;
}

// How many single-byte insertions, deletions and replacements turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is kept: after round i, row[j] is the distance from the
  // first i bytes of a to the first j of b. For "log" and "lg" the rows are 0 1 2, then 1 0 1,
  // then 2 1 1, then 3 2 1, and the answer is the last cell, 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: the next column needs the previous round's value as its
      // diagonal.
      const std::size_t above = row[j];
      // The three candidates are dropping a byte of a, adding a byte of b, and pairing the two
      // bytes, which costs nothing when they are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool PasswordBytes(const std::string& password, std::string& bytes) {
  const std::string ansi = codepage::Utf8ToAnsi(password);
  // The length is counted after conversion, so four Cyrillic letters, eight bytes in UTF-8, still
  // fit. Converting back and comparing catches a character that the single-byte code page could
  // not hold; bytes is set only when both tests pass.
  if (ansi.size() > 4 || codepage::AnsiToUtf8(ansi) != password) return false;
  bytes = ansi;
  return true;
}

// The result points into the constant table, so it stays valid while the program runs and the
// caller must not free it.
const TSettingInfo* FindSetting(const std::string& key) {
  const std::string lowerKey = LowerAscii(key);
  for (const TSettingInfo& info : kSettings) {
    if (LowerAscii(info.Name) == lowerKey) return &info;
  }
  return nullptr;
}

// An unknown key with the known one it most likely stands for, when one is
// close enough to be a typing slip; else every key there is.
std::string UnknownSettingText(const std::string& key) {
  const TSettingInfo* nearest = nullptr;
  std::size_t best = 3;  // more than this many slips is another word
  for (const TSettingInfo& info : kSettings) {
    const std::size_t d = EditDistance(LowerAscii(key), LowerAscii(info.Name));
    // Strictly less, so a name is suggested for at most two slips, and of equally near names the
    // earlier row wins. "LogFle" is one slip from LogFile and three from Log, so LogFile is
    // offered.
    if (d < best) {
      best = d;
      nearest = &info;
    }
  }
  const std::string what = "unknown setting \"" + ShownText(key) + "\"; ";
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
  // Reached by Text and Choice rows. The last words stand in for a row without Allowed, such as
  // LogFile, whose reader accepts whatever it is given.
  return info.Allowed ? info.Allowed : "another value";
}

const std::vector<TSettingInfo>& SettingsTable() { return kSettings; }

// Asks a freshly built TSettings, so a changed default shows up in the example and the manual
// without touching the table.
std::string DefaultText(const TSettingInfo& info) { return info.Written(TSettings {}); }

std::string ExampleSettingsText() {
  std::string text = "[memxfr]\n";
  for (const TSettingInfo& info : kSettings) {
    std::string line = std::string(info.Name) + " = " + DefaultText(info);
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
    const std::string value = DefaultText(info);
    // The quotes keep the name and " = " together as one macro argument, set in bold; the default
    // follows in italics, or "(empty)" in roman. A default with blanks in it would need quotes of
    // its own.
    text += !value.empty() ? std::string(".BI \"") + info.Name + " = \" " + value + "\n"
                           : std::string(".BR \"") + info.Name + " = \" (empty)\n";
    // This begins a line of man source, so a Meaning must not start with a dot or an apostrophe,
    // which would be read as a request.
    text += MeaningWithRange(info) + ".\n";
  }
  return text;
}
