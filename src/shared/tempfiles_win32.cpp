// The temporary-file list's platform calls on Windows. The console handler
// runs on a thread of its own: holding interruptions is a critical section
// that the handler enters before it removes anything.
#include <windows.h>

#include "SuddenRecord.h"
#include "TempFiles.h"

namespace {

CRITICAL_SECTION& Hold() {
  static CRITICAL_SECTION section;
  static const bool ready = (InitializeCriticalSection(&section), true);
  (void)ready;
  return section;
}

}  // namespace

void RemoveFileNow(const char* path) {
  wchar_t wide[4096];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

void WriteErrorNow(const char* text, std::size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

void HoldInterruptions() { EnterCriticalSection(&Hold()); }

void ReleaseInterruptions() { LeaveCriticalSection(&Hold()); }


int64_t UtcMsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000;  // 100 ns since 1601 to ms since 1970
}

void AppendToFileNow(const char* path, const char* text, std::size_t size) {
  wchar_t wide[4096];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) <= 0) return;
  const HANDLE file = CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}
