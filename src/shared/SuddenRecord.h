// The run's record line for the one way out that skips the run's own end:
// a second interruption, whose handler may only make async-signal-safe
// calls. The run hands over the line's fixed parts once it knows them; the
// handler adds the exit status, the reason (the last words, TempFiles.h),
// the end and the duration, and appends the line to the report file with
// one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The record's parts around the values only the handler learns, in the
// order of the line: Head + exit status + ,"reason": + reason + Middle +
// ,"end":..,"duration_s":.. + Rest + "}\n".
struct TSuddenRecord {
  std::string File;  // the report file
  std::string Head, Middle, Rest;
  int64_t StartMs = 0;  // the run's start, milliseconds since 1970 (UTC)
};

// Keeps the parts for the handler; false when they do not fit its fixed
// storage (no line is then written on a second interruption).
bool ArmSuddenRecord(const TSuddenRecord& record);

// No line on a second interruption any more: the run wrote its own.
void DisarmSuddenRecord();

// Appends the line, if armed, with this exit status and reason (the last
// words; null for none); disarms it. Async-signal-safe.
void AppendSuddenRecord(int exitStatus, const char* words, std::size_t wordsSize);

// Fills out with "2026-12-16T10:15:00.123Z" for ms since 1970 (24 bytes
// and a NUL). Async-signal-safe: arithmetic only.
void FormatUtcMs(int64_t ms, char out[25]);

// The platform's calls under it: the time now, and one write at a file's
// end (tempfiles_posix.cpp, tempfiles_win32.cpp).
int64_t UtcMsNow();
void AppendToFileNow(const char* path, const char* text, std::size_t size);
