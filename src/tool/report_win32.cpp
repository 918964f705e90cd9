// The report file on Windows: each write goes to the file's end as one step
// (the offset 0xFFFFFFFF:0xFFFFFFFF, as append access would), so lines of
// runs in parallel never interleave. A line is whole or absent: a short
// write (a full disk) is cut back off.
#include <windows.h>

#include "Platform.h"
#include "Report.h"

namespace {

constexpr int kLockWaits = 100;  // of 50 ms: a few seconds
constexpr DWORD kLockPauseMs = 50;

std::string ErrorText(DWORD err) { return SystemErrorText(err, "Windows error"); }

// Writes line at the file's end, or cuts the file back to its size before.
// Runs of this program hold the file's lock meanwhile, so that the size cut
// back to is not another run's line.
TFileResult WriteAtEnd(HANDLE file, const std::string& line) {
  LARGE_INTEGER before {};
  if (!GetFileSizeEx(file, &before)) return TFileResult::Failure(ErrorText(GetLastError()));
  OVERLAPPED atEnd {};
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, &atEnd);
  const DWORD err = GetLastError();
  if (written == line.size()) return TFileResult::Success();
  const std::string why = ok ? "the file system took no more" : ErrorText(err);
  if (written == 0) return TFileResult::Failure(why);
  const std::string part = "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
                           " bytes were written (" + why + ")";
  if (!SetFilePointerEx(file, before, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    return TFileResult::Failure(part + ", and cutting them off failed: " + ErrorText(GetLastError()) +
                                "; the file ends in a torn line");
  }
  return TFileResult::Failure(part + "; they were cut off again, so the file holds no torn line");
}

// Takes the file's lock, waiting a few seconds at most for another run
// that holds it, and less when the run is asked to stop.
bool TakeLock(HANDLE file, OVERLAPPED& whole, const std::function<bool()>& stopped) {
  for (int wait = 0; wait <= kLockWaits; ++wait) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return true;
    if (wait == kLockWaits || (stopped && stopped())) break;
    Sleep(kLockPauseMs);
  }
  return false;
}

}  // namespace

TFileResult AppendReportLine(const std::string& path, const std::string& line, const std::function<bool()>& stopped) {
  if (std::string whyNot = NotPlainFileReason(path); !whyNot.empty()) return TFileResult::Failure(whyNot);
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TFileResult::Failure(ErrorText(GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return TFileResult::Failure("it is a device or a pipe, not a plain file");
  }
  OVERLAPPED whole {};
  if (!TakeLock(file, whole, stopped)) {
    CloseHandle(file);
    return TFileResult::Failure("its lock is held by another program, which did not let go of it within a few seconds");
  }
  const TFileResult result = WriteAtEnd(file, line);
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
  return result;
}
