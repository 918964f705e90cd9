// The program's own temporary files on one list, which every way out walks:
// the normal end, and a second interruption, whose handler may only make
// async-signal-safe calls (the list is fixed storage, removed with plain
// unlink or DeleteFileW). Beside it, the one line that such an interruption
// leaves on standard error, kept ready by the run as things change.
// The platform calls live in tempfiles_posix.cpp / tempfiles_win32.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Puts path on the list; returns its slot for ForgetTemporaryFile, or -1
// when the list is full or the name too long (the file is then removed only
// by the code that made it, or by the next run on the same outputs).
int RememberTemporaryFile(const std::string& path);

// Takes a slot off the list (the file was moved into place or removed);
// -1 is no slot.
void ForgetTemporaryFile(int slot);

// Removes every file on the list and empties it; errors are ignored.
// Async-signal-safe.
void RemoveTemporaryFiles();

// The line a second interruption writes to standard error before the
// process ends (a line end is added); empty for none.
void SetLastWords(std::string_view line);

// Writes the last words, if any. Async-signal-safe.
void WriteLastWords();

// The last words without their line end, or null for none.
// Async-signal-safe.
const char* LastWords(std::size_t& size);

// While held, an interruption waits: a commit that moves files into place
// runs to its end (milliseconds), so a second interruption never removes a
// file that the commit still needs. Holds nest.
class THeldInterruptions {
 public:
  THeldInterruptions();
  ~THeldInterruptions();
  THeldInterruptions(const THeldInterruptions&) = delete;
  THeldInterruptions& operator=(const THeldInterruptions&) = delete;
};

// The platform's own async-signal-safe calls under the list. The handler of
// a second interruption calls HoldInterruptions first: on Windows, where it
// runs on a thread of its own, that waits for a commit in progress.
void RemoveFileNow(const char* path);
void WriteErrorNow(const char* text, std::size_t size);
void HoldInterruptions();
void ReleaseInterruptions();

// The second interruption's way out: waits for a commit in progress, removes
// the temporary files, appends the run's record (SuddenRecord.h) with the
// exit status the process is about to end with, writes the last words.
// Async-signal-safe.
void CleanUpForSuddenExit(int exitStatus);
