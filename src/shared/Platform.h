// Platform helpers, one file per platform (platform_posix.cpp,
// platform_win32.cpp): the executable's path, path separators, files named
// by UTF-8 text, the local time and, on Windows, the wide-character
// conversions.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The running program's path; argv0 is the fallback where the system
// cannot tell (Windows asks the system and ignores it).
std::string ExecutablePathOf(const char* argv0);

// Whether c ends a directory part of a path ("\\", "/", and ":" on Windows).
bool IsPathSeparator(char c);

// Opens a file whose name is UTF-8 text, on every platform.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// Opens a file whose name is UTF-8 text for reading ("rb") or appending
// ("ab"), only when it is a plain file: a FIFO, a device or a folder under
// the name is never waited on nor written (the open does not block, and
// what it opened is looked at before use). Null otherwise, with whyNot
// saying what is there ("it is a FIFO, not a plain file") or the system's
// reason.
std::FILE* OpenPlainFile(const std::string& path, const char* mode, std::string& whyNot);

// Empty when nothing is at path, or a plain file (a link to one counts);
// else what is there, as OpenPlainFile says it.
std::string NotPlainFileReason(const std::string& path);

// What a UTF-8 path names, looked at without opening it. Unreachable: the
// name may exist but cannot be looked at (no permission on a folder, a
// symbolic-link loop, a file used as a folder); errno then says why.
enum class TFileKind { Absent, Unreachable, Regular, Other };
TFileKind FileKindOf(const std::string& path);

// The local time now, from the thread-safe call each system has.
std::tm LocalTimeNow();

// This machine's name as the system gives it (the host name; the computer
// name on Windows) as UTF-8; empty when the system cannot tell.
std::string MachineName();

#ifdef _WIN32
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// The system's text for an error code (GetLastError, WSAGetLastError) with
// the code after it; fallback + " " + code when the system has none.
std::string SystemErrorText(unsigned long code, const char* fallback);
#endif
