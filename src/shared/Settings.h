// The settings file: INI text, "Key = Value" lines, optional [section]
// headers, comments after ';' or '#'. An absent file means the defaults.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class TSettingsFile {
 public:
  explicit TSettingsFile(std::string fileName) : FileName(std::move(fileName)) {}

  // Reads the file. An absent file is not an error (Exists() then is false);
  // an unreadable or malformed one is, and Error() says why.
  bool Load();
  bool Exists() const { return Present; }
  const std::string& Name() const { return FileName; }
  const std::string& Error() const { return LoadError; }
  const std::map<std::string, std::string>& Values() const { return Entries; }  // keys lower-cased

  // Parses INI text; public so that it can be tested without files.
  bool Parse(const std::string& text);

 private:
  std::string FileName;
  std::string LoadError;
  bool Present = false;
  std::map<std::string, std::string> Entries;
};

// The settings the program knows, with their defaults.
struct TSettings {
  std::string Password = "KVTA";  // text; at most 4 single-byte characters
  int32_t ReadTimeout = 500;      // ms, the read time-out of one byte
  int32_t AnswerTimeout = 15;     // s, the longest wait for one answer
  bool Log = false;               // write the session log next to the executable
  int32_t ChunkAttempts = 10;     // attempts at one memory chunk before giving up
  bool Verify = false;            // read back and compare after writing
};

// Fills settings from the file's values; false with a message on an unknown
// key or a value out of range.
bool ReadSettings(const TSettingsFile& file, TSettings& settings, std::string& error);

// The password as the bytes sent in every frame, or false when it does not
// fit (more than 4 characters, or a character outside Windows-1251).
bool PasswordBytes(const std::string& password, std::string& bytes);
