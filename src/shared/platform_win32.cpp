// Platform helpers on Windows: UTF-8 file names through the wide calls.
#include "Platform.h"

#include <io.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <sys/stat.h>

#include <windows.h>

// Callers hand over and get back UTF-8, and the text is UTF-16 only around a system call:
// Utf8ToWide converts on the way in, WideToUtf8 on the way out. The file openers and the checks of
// what a path names rest on that pair, and nothing is remembered between calls. Failures come back
// as an empty result, a null file with its reason, or a file kind. The colon counts as a separator
// here because "C:name" has its file name right after the drive.
bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string ExecutablePathOf(const char* argv0) {
  (void)argv0;
  wchar_t buf[MAX_PATH * 4];
  // The size is passed in wide characters, not bytes, and n leaves out the terminator; a failed
  // call returns 0 and so gives an empty path.
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return WideToUtf8(std::wstring(buf, n));
}

std::wstring Utf8ToWide(const std::string& text) {
  // The conversion call treats a length of 0 as an error, so empty text must leave here. Otherwise
  // the first call only measures and the second fills: the two bytes C3 A9 measure as n = 1. As
  // the length is passed, no terminator is counted.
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
  // The system allocates the buffer, hence the pointer to a pointer and the LocalFree after the
  // copy. Inserts are ignored because no arguments are passed for a message's %1.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring msg = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
  // Code 5 on an English system gives "Access is denied. (5)"; a code without a message gives the
  // fallback, a blank and the number.
  if (msg.empty()) return std::string(fallback) + " " + std::to_string(code);
  return WideToUtf8(msg) + " (" + std::to_string(code) + ")";
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str());
}

std::FILE* OpenPlainFile(const std::string& path, const char* mode, std::string& whyNot) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a folder and could not be created by mode "w" or "a". Folders are caught before the open,
  // whose own error would be just "Permission denied".
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    whyNot = "it is a folder, not a plain file";
    return nullptr;
  }
  std::FILE* f = OpenFileUtf8(path, mode);
  if (!f) {
    whyNot = std::strerror(errno);
    return nullptr;
  }
  // A device name (NUL, COM1) or a pipe opens as a file does: looked at.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
    std::fclose(f);
    whyNot = "it is a device or a pipe, not a plain file";
    return nullptr;
  }
  return f;
}

std::string NotPlainFileReason(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  // A path whose attributes cannot be read yields no reason, so an empty answer does not promise
  // that the file exists or opens.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return "it is a folder, not a plain file";
  }
  return {};
}

// Wide, to reach every name.
TFileKind FileKindOf(const std::string& path) {
  struct _stat64 st {};
  if (_wstat64(Utf8ToWide(path).c_str(), &st) != 0) return errno == ENOENT ? TFileKind::Absent : TFileKind::Unreachable;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? TFileKind::Regular : TFileKind::Other;
}

std::string MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  // Goes in as the buffer's capacity with the terminator, comes back as the name's length without
  // it.
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameW(name, &size)) return {};
  return WideToUtf8(std::wstring(name, size));
}

std::tm LocalTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  // Microsoft's localtime_s takes the result first, the reverse of localtime_r's order.
  localtime_s(&tm, &t);
  return tm;
}
