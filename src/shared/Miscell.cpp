// Process-wide state and frame text: the settings the
// tool and the link share, the check characters, and command parameters
// turned into frame bytes.
#include "Miscell.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "CodePage.h"
#include "Hex.h"

std::unique_ptr<TSettingsFile> SettingsFile;
std::string SettingsFileName;
uint8_t Exit_Code = 0;
std::string ExecutablePath;

std::string CalcBCC(std::string_view s) {
  uint8_t x = 0;
  for (char c : s) x ^= static_cast<uint8_t>(c);
  return HexByte(x);
}

std::string ASCIIToCommand(std::string_view comm, bool cp866) {
  std::string bytes = codepage::Utf8ToAnsi(comm);
  // Only the bytes before the first NUL are translated; the rest passes as is.
  const std::size_t end = std::min(bytes.find('\0'), bytes.size());
  std::string head = bytes.substr(0, end);
  const std::string tail = bytes.substr(end);

  // Printable stand-ins let a caller put STX, ETX and FS inside a parameter.
  const std::pair<unsigned char, unsigned char> kStandIns[] = {
      {0xA6, 0x01}, {0xA4, 0x02}, {0xA7, 0x03}, {0xAC, 0x1C}};
  for (const auto& [from, to] : kStandIns) {
    for (char& c : head) {
      if (static_cast<unsigned char>(c) == from) c = static_cast<char>(to);
    }
  }
  if (cp866) head = codepage::AnsiToOem(head);
  for (char& c : head) {
    if (c == 0x01) c = static_cast<char>(0xDD);
  }
  return head + tail;
}

std::string EKLZNameReplace(std::string_view s, const std::string& name) {
  static const std::string kTerm = "ЭКЛЗ";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(kTerm, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += name;
    pos = hit + kTerm.size();
  }
  out.append(s.substr(pos));
  return out;
}

TSettingsChoice ResolveSettingsFileName(const std::vector<std::string>& args, const std::string& environment,
                                        const std::string& exePath) {
  for (const std::string& arg : args) {
    if (arg.rfind("-f", 0) != 0) continue;
    const std::string name = arg.substr(2);
    if (TrimText(name).empty()) break;
    // As every other program reads a file named on its command line: a
    // relative name from the folder the program was started in.
    return {name, TSettingsSource::Argument};
  }
  if (!environment.empty()) return {environment, TSettingsSource::Environment};
  return {ChangeExtension(exePath, ".ini"), TSettingsSource::Default};
}

void MiscellStartup(const std::vector<std::string>& args, const std::string& exePath) {
  ExecutablePath = exePath;
  // Tests and scripts choose a settings file without copying the program.
  const char* environment = std::getenv("MEMXFR_SETTINGS");
  const TSettingsChoice choice = ResolveSettingsFileName(args, environment ? environment : "", exePath);
  SettingsFileName = choice.Name;
  SettingsFile = std::make_unique<TSettingsFile>(SettingsFileName, choice.Source);
}

void MiscellShutdown() {
  SettingsFile.reset();
  SettingsFileName.clear();
}

