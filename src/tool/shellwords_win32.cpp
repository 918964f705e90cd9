// The printed command's shell on Windows: cmd.exe.
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "Platform.h"
#include "ShellWords.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

std::wstring FullPathOf(const std::wstring& path) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buf, nullptr);
  std::wstring full = n > 0 && n < MAX_PATH * 4 ? std::wstring(buf, n) : path;
  for (wchar_t& c : full) c = static_cast<wchar_t>(std::towlower(c));
  return full;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::wstring> Extensions() {
  std::vector<std::wstring> extensions {L""};
  for (const std::wstring& e : Split(Environment(L"PATHEXT"))) extensions.push_back(e);
  return extensions;
}

// What cmd runs for name in folder (with the extensions of PATHEXT when
// the name has none of its own); empty when nothing.
std::wstring FoundIn(const std::wstring& folder, const std::wstring& name) {
  for (const std::wstring& extension : Extensions()) {
    const std::wstring candidate = folder + L"\\" + name + extension;
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

// Whether cmd, given name, finds the program at executable: not in the
// current folder, where it looks first, but through PATH.
bool FoundOnPath(const std::wstring& name, const std::wstring& executable) {
  if (!FoundIn(L".", name).empty()) return false;
  for (const std::wstring& folder : Split(Environment(L"PATH"))) {
    const std::wstring found = FoundIn(folder, name);
    if (!found.empty()) return FullPathOf(found) == FullPathOf(executable);
  }
  return false;
}

}  // namespace

std::string ShellWord(const std::string& text) { return CmdWord(text); }

std::string ProgramWord(const std::string& text) { return CmdWord(text); }

std::string ProgramForCommands(const std::string& typed, const std::string& executable) {
  const bool bare = !typed.empty() && typed.find_first_of("\\/:") == std::string::npos;
  if (bare && FoundOnPath(Utf8ToWide(typed), Utf8ToWide(executable))) return typed;
  return executable;
}
