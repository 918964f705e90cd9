// Standard output and error for the tool's messages. Text is UTF-8 (Russian
// device descriptions, Cyrillic file names). A Windows console is given it
// as characters through the wide console call, so no code page garbles it;
// a file or pipe, and every stream on POSIX, receives the UTF-8 bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

enum class TConsoleStream { Out, Err };

// Writes text as it stands and flushes, so that output and error keep their
// order however both are shown. False when the text could not be written
// (its reader gone, a full disk).
bool ConsoleWrite(TConsoleStream stream, std::string_view text);

// text and a line end.
bool ConsoleWriteLine(TConsoleStream stream, std::string_view text);

// Whether an open stream is an interactive console (a terminal), not a file,
// a pipe or a device such as NUL.
bool IsConsole(std::FILE* stream);

// UTF-8 to UTF-16, as the wide console call takes it. A byte that does not
// begin a well-formed sequence (truncated, overlong, a surrogate, above
// U+10FFFF) becomes U+FFFD and the next byte is looked at afresh.
std::u16string Utf8ToUtf16(std::string_view text);

// What the wide console call is given for text: UTF-16 with every lone LF
// made CR LF, since a console takes LF as a new line only in some modes.
std::u16string ConsoleText(std::string_view text);
