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
  codepage::TextCodePage OtherText = codepage::SystemAnsiCodePage();
};

// The built-in values the link's configuration (TLinkConfig) starts from
// too. TSettings's members are the one place the defaults are written; the
// table below shows them as the file writes them.
constexpr const char* kDefaultPassword = "KVTA";
// Long enough for a 64-byte reply at 9600 baud with a slow adapter, short
// enough that a silent device is noticed quickly.
constexpr int32_t kDefaultReadTO = 500;
constexpr int32_t kDefaultAskTO = 15;
constexpr int32_t kDefaultChunkAttempts = 10;
// Long enough for a serial-device server that is restarted to listen again.
constexpr int32_t kDefaultReconnectTimeout = 5;

// When a chunk must be confirmed by a second read (and a write read back):
// Auto once the line has shown noise, Always from the start, Off never.
enum class TLineCheck { Auto, Always, Off };

// The settings the program knows, with their defaults: written here only.
struct TSettings {
  std::string Password = kDefaultPassword;  // text; at most 4 single-byte characters
  int32_t ReadTimeout = kDefaultReadTO;     // ms, the read time-out of one byte
  int32_t AnswerTimeout = kDefaultAskTO;    // s, the longest wait for one answer
  bool Log = false;               // write the session log next to the executable
  int32_t ChunkAttempts = kDefaultChunkAttempts;  // attempts at one memory chunk before giving up
  bool Verify = false;            // read back and compare after writing
  TLineCheck LineCheck = TLineCheck::Auto;  // confirming chunks on a noisy line
  bool Digest = true;             // read mode writes <FRAM-File>.sha256; write mode checks it
  int32_t ReconnectTimeout = kDefaultReconnectTimeout;  // s a dropped connection is made again within
  std::string LogFile;            // the session log's file; empty: next to the program
  std::string Report = {};        // append one JSON line per run to this file; empty: none
  bool Undo = true;               // mode W keeps the device's memory as an undo pair first
  std::string UndoFolder = {};    // where the undo pair goes; empty: beside the FRAM image
  // Restore a FRAM image of the other model's size (64 KiB into a 32 KiB
  // register), which is refused otherwise.
  bool ForceOtherModel = false;
  // Not a setting: the file these were read from, named where a setting is
  // the remedy for a failure.
  std::string File = {};

  bool operator==(const TSettings&) const = default;
};

// Fills settings from the file's values; false with a message on a value
// out of range ("<file>:<line>: <what is wrong>; <what is allowed>").
bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error);
