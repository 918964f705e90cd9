// The report file on Windows: a handle opened with append access only puts
// each write at the file's end as one step, so lines of runs in parallel
// never interleave.
#include <windows.h>

#include "Platform.h"
#include "Report.h"

TFileResult AppendReportLine(const std::string& path, const std::string& line) {
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TFileResult::Failure(SystemErrorText(GetLastError(), "Windows error"));
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(file);
  if (!ok) return TFileResult::Failure(SystemErrorText(err, "Windows error"));
  if (written != line.size()) {
    return TFileResult::Failure("only " + std::to_string(written) + " of " + std::to_string(line.size()) +
                                " bytes were written");
  }
  return TFileResult::Success();
}
