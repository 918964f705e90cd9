#include "Miscell.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "CodePage.h"

#ifdef _WIN32
#include <windows.h>
// winuser.h's old alias for CharToOemA would rename codepage::AnsiToOem.
#undef AnsiToOem
#endif

std::unique_ptr<TParamList> SParams;
std::unique_ptr<TParamList> ExtParams;
std::unique_ptr<TSettingsFile> SettingsFile;
std::string SettingsFileName;
bool CP866Output = false;
int32_t ReadTO = kDefaultReadTO;
bool IsFN = false;
std::string EKLZName;
uint8_t Exit_Code = 0;
std::string ExecutablePath;

std::string CalcBCC(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t x = 0;
  for (char c : s) x ^= static_cast<uint8_t>(c);
  return std::string{kHex[x >> 4], kHex[x & 0x0F]};
}

std::string ASCIIToCommand(std::string_view comm) {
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
  if (CP866Output) head = codepage::AnsiToOem(head);
  for (char& c : head) {
    if (c == 0x01) c = static_cast<char>(0xDD);
  }
  return head + tail;
}

std::string EKLZNameReplace(std::string_view s) {
  static const std::string kTerm = "ЭКЛЗ";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(kTerm, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += EKLZName;
    pos = hit + kTerm.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string TrimText(std::string_view s) {
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool ParseInteger(std::string_view s, int32_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  // Accumulate in 64 bits; hexadecimal may fill all 32 bits (as $FFFFFFFF = -1).
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    } else {
      return false;
    }
    acc = acc * base + digit;
    if (acc > 0xFFFFFFFFLL) return false;
  }
  if (base == 10) {
    if (negative ? acc > 2147483648LL : acc > 2147483647LL) return false;
    value = static_cast<int32_t>(negative ? -acc : acc);
    return true;
  }
  auto bits = static_cast<uint32_t>(acc);
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

namespace {
bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/' || c == '\\';
#endif
}
}  // namespace

std::string DirectoryOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(0, i);
  }
  return {};
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  const std::size_t dirEnd = DirectoryOf(path).size();
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= dirEnd) return path.substr(0, dot) + ext;
  return path + ext;
}

TSettingsChoice ResolveSettingsFileName(const std::vector<std::string>& args, const std::string& environment,
                                        const std::string& exePath) {
  for (const std::string& arg : args) {
    if (arg.rfind("-f", 0) != 0) continue;
    const std::string name = arg.substr(2);
    if (TrimText(name).empty()) break;
    bool hasSeparator = false;
    for (char c : name) hasSeparator = hasSeparator || IsSeparator(c);
    return {hasSeparator ? name : DirectoryOf(exePath) + name, TSettingsSource::Argument};
  }
  if (!environment.empty()) return {environment, TSettingsSource::Environment};
  return {ChangeExtension(exePath, ".ini"), TSettingsSource::Default};
}

void MiscellStartup(const std::vector<std::string>& args, const std::string& exePath) {
  SParams = std::make_unique<TParamList>();
  ExtParams = std::make_unique<TParamList>();
  ExecutablePath = exePath;
  // Tests and scripts choose a settings file without copying the program.
  const char* environment = std::getenv("MEMXFR_SETTINGS");
  const TSettingsChoice choice = ResolveSettingsFileName(args, environment ? environment : "", exePath);
  SettingsFileName = choice.Name;
  SettingsFile = std::make_unique<TSettingsFile>(SettingsFileName, choice.Source);
  EKLZName = "ЭКЛЗ";
}

void MiscellShutdown() {
  SParams.reset();
  ExtParams.reset();
  SettingsFile.reset();
  EKLZName.clear();
  SettingsFileName.clear();
}

#ifdef _WIN32
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(unsigned long code, const char* fallback) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring msg = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
  if (msg.empty()) return std::string(fallback) + " " + std::to_string(code);
  return WideToUtf8(msg) + " (" + std::to_string(code) + ")";
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str());
}
#else
std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
#endif
