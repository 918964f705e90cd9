// The settings file: INI text, "Key = Value" lines, optional [section]
// headers. A ';' or '#' at the start of a line or after a blank starts a
// comment; one right after other text belongs to the value. A value in
// double quotes is taken as written ("" stands for one quote), so that a
// password may hold blanks, ';' or '#'. A key may be given once. Lines may
// end in LF, CR LF or CR alone, and a UTF-8 byte-order mark at the start is
// skipped, as editors save files either way. A line that is not UTF-8 is
// read in the ANSI code page (older Notepad saves files so), unless the file
// begins with the UTF-8 mark; one that is neither is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CodePage.h"
#include "SettingsValues.h"

// Where the settings file's name came from. Only the default file may be
// absent: a name the operator gave that does not exist is a mistake.
enum class TSettingsSource { Argument, Environment, Default };

// The settings file a run reads, and who named it (ParseCommandLine,
// CommandLine.h, chooses it).
struct TSettingsChoice {
  std::string Name;
  TSettingsSource Source = TSettingsSource::Default;
};

// The longest line a settings file may hold; a longer one is refused
// without being read whole, so that no file can make the program take
// much memory.
constexpr std::size_t kSettingsLineLimit = 4096;

// One "Key = Value" line as the file gives it.
struct TSettingsEntry {
  std::string Key;    // as typed
  std::string Value;
  int Line = 0;
  // The code page the line was read in when it was not UTF-8
  // ("Windows-1252"); empty for a UTF-8 line.
  std::string ReadIn;
};

class TSettingsFile {
 public:
  explicit TSettingsFile(std::string fileName, TSettingsSource source = TSettingsSource::Default)
      : FileName(std::move(fileName)), Source(source) {}

  // Reads the file. An absent default file is not an error (Exists() then
  // is false); an absent named file, an unreadable or a malformed one is,
  // and Error() says why, in one line that begins with the file's name
  // (and the line's number, for a fault in a line).
  bool Load();
  bool Exists() const { return Present; }
  const std::string& Name() const { return FileName; }
  const std::string& Error() const { return LoadError; }
  const std::map<std::string, std::string>& Values() const { return ByKey; }  // keys lower-cased
  const std::vector<TSettingsEntry>& Entries() const { return InOrder; }  // as the file gives them

  // Parses INI text as Load does a file's; public so that it can be tested
  // without files.
  bool Parse(const std::string& text);
  // The same in pieces of any size, as Load reads a file, so that a file is
  // never held whole: Begin, Feed while it returns true, then Finish.
  void Begin();
  bool Feed(const char* data, std::size_t size);
  bool Finish();

  // The code page a line that is not UTF-8 is read in; the system's ANSI
  // code page unless set (codepage::SystemAnsiCodePage).
  void ReadOtherTextAs(codepage::TextCodePage other) { OtherText = std::move(other); }

 private:
  bool EndLine();
  bool AsUtf8(std::string& line);
  bool ParseLine(const std::string& line, int number);
  bool Refuse(int number, const std::string& what);

  std::string FileName;
  TSettingsSource Source;
  std::string LoadError;
  bool Present = false;
  std::map<std::string, std::string> ByKey;
  std::vector<TSettingsEntry> InOrder;
  std::map<std::string, int> KeyLines;  // where each key was given
  // The line being read, its number, and whether the last byte was a CR
  // (a CR LF pair is one line end).
  std::string Pending;
  int Number = 1;
  bool AfterCr = false;
  bool MarkedUtf8 = false;  // the file began with the UTF-8 mark
  std::string LineReadIn;   // the code page the line being parsed was read in, if not UTF-8
  codepage::TextCodePage OtherText = codepage::SystemAnsiCodePage();
};

// Fills settings from the file's values; false with a message on a value
// out of range ("<file>:<line>: <what is wrong>; <what is allowed>").
bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error);
