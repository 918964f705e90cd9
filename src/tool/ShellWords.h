// A command printed for the operator to paste: each word quoted for the
// shell it is printed for, so that the pasted line gives the program
// exactly the names written, and the program named so that the line runs
// from any folder. The platform's choices live in shellwords_posix.cpp and
// shellwords_win32.cpp; both quotings are here, so that each can be tested
// anywhere.
#pragma once

#include <string>

// For a POSIX shell: as it is when it holds only characters no shell
// takes apart; otherwise in single quotes, an apostrophe written '\''.
std::string PosixShellWord(const std::string& text);

// For cmd.exe and the C runtime's splitting of a command line: as it is
// when it holds only plain characters (no backslash: a POSIX shell that
// hands the line on, as a service script's bash does, would eat it);
// otherwise in double quotes, with a
// backslash doubled before each quote that closes, and each % outside the
// quotes ("%"): cmd expands %NAME% even inside quotes, but a name that
// holds a quote is never one it has, so "%"PATH"%" stays as it is.
std::string CmdWord(const std::string& text);

// The word for the shell of this platform.
std::string ShellWord(const std::string& text);

// The program's name at the head of a command, for a POSIX shell: as
// PosixShellWord, and quoted too when it holds '=', as NAME=VALUE there
// is an assignment, not a program.
std::string PosixProgramWord(const std::string& text);

// The program's word for the shell of this platform.
std::string ProgramWord(const std::string& text);

// The program as a printed command names it: typed, the name as the
// operator typed it when that name alone is found on PATH and leads to
// the running program; otherwise its full path, executable.
std::string ProgramForCommands(const std::string& typed, const std::string& executable);

// A path as a printed command names it: absolute, so that the command runs
// from any folder (a relative one taken from the current folder).
std::string AbsolutePath(const std::string& path);
