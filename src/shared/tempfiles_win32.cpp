// The temporary-file list's platform calls on Windows. The console handler
// runs on a thread of its own: holding interruptions is a critical section
// that the handler enters before it removes anything.
#include <windows.h>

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


