// The output lock on Windows: LockFileEx on a byte far past the file's
// text, so that a run that finds it busy can still read who holds it. The
// file is opened without delete sharing: removing it fails while any other
// run has it open, so a lock file is never removed under a holder.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "OutputLock.h"
#include "TempFiles.h"
#include "Platform.h"

namespace {

constexpr DWORD kLockedOffset = 0x40000000;  // the byte locked, past any text

HANDLE HandleOf(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool LockByte(HANDLE h, bool exclusive) {
  OVERLAPPED where {};
  where.Offset = kLockedOffset;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(h, flags, 0, 1, 0, &where) != 0;
}

void UnlockByte(HANDLE h) {
  OVERLAPPED where {};
  where.Offset = kLockedOffset;
  UnlockFileEx(h, 0, 1, 0, &where);
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

bool TFileLock::Held() const { return Native != -1; }

TFileLock::TTaken TFileLock::Take(const std::string& lockFile, bool exclusive, char mode) {
  Release();
  Path = lockFile;
  // A link planted under the lock's name is never followed nor written.
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(lockFile).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    Why = "it is a link or a folder, not this program's own lock file; it was left as it is";
    return TTaken::Unavailable;
  }
  const HANDLE h = CreateFileW(Utf8ToWide(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Held open by a run that is removing it: busy as far as this run goes.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return TTaken::Busy;
    Why = SystemErrorText(GetLastError(), "Windows error");
    return TTaken::Unavailable;
  }
  Native = reinterpret_cast<intptr_t>(h);
  if (!LockByte(h, exclusive)) {
    const DWORD err = GetLastError();
    ReadHolder();
    CloseHandle(h);
    Native = -1;
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return TTaken::Busy;
    Why = SystemErrorText(err, "Windows error");
    return TTaken::Unavailable;
  }
  Record(mode);
  if (exclusive) Slot = RememberTemporaryFile(lockFile);
  return TTaken::Taken;
}

bool TFileLock::Share(char mode) {
  if (!Held()) return true;
  ForgetTemporaryFile(Slot);
  Slot = -1;
  const HANDLE h = HandleOf(Native);
  UnlockByte(h);
  if (!LockByte(h, false)) {
    ReadHolder();
    CloseHandle(h);
    Native = -1;
    return false;
  }
  Record(mode);
  return true;
}

void TFileLock::Release() {
  ForgetTemporaryFile(Slot);
  Slot = -1;
  if (!Held()) return;
  const HANDLE h = HandleOf(Native);
  UnlockByte(h);
  CloseHandle(h);
  Native = -1;
  // Fails, as it should, while another run has the file open.
  DeleteFileW(Utf8ToWide(Path).c_str());
}

void TFileLock::Record(char mode) {
  const std::string text = std::to_string(GetCurrentProcessId()) + " " + mode + "\r\n";
  const HANDLE h = HandleOf(Native);
  DWORD written = 0;
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(h)) {
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

void TFileLock::ReadHolder() {
  OtherProcess = 0;
  OtherMode = ' ';
  char text[64] = {};
  DWORD n = 0;
  const HANDLE h = HandleOf(Native);
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != 0 || !ReadFile(h, text, sizeof text - 1, &n, nullptr) || n == 0) {
    return;
  }
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return;
  OtherProcess = pid;
  if (*end == ' ' && end[1] != '\0' && end[1] != '\r') OtherMode = end[1];
}
