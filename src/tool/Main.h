// The program between the platform's entry point (main_posix.cpp,
// main_win32.cpp) and the run: module start-up, the run, shut-down.
#pragma once

#include <string>
#include <vector>

// args are the command-line arguments without the program name, as UTF-8;
// argv0 is the program's name as the operator typed it, else null.
// Returns the process's exit code.
int MemxfrMain(const std::vector<std::string>& args, const char* argv0);
