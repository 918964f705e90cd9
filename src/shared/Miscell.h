// Frame text shared by the tool and the device link:
// the frame check characters, the conversion of a command parameter into
// frame bytes, and the fiscal-storage name put into a text.
#pragma once

#include <string>
#include <string_view>

// Check characters of a frame: XOR of all bytes as two upper-case hex digits.
std::string CalcBCC(std::string_view s);

// The bytes that stand for one command parameter inside a request frame:
// Cyrillic in CP866 when cp866 (what the register reads), else in
// Windows-1251.
std::string ASCIIToCommand(std::string_view comm, bool cp866);

// Every "ЭКЛЗ" in s replaced by name.
std::string EKLZNameReplace(std::string_view s, const std::string& name);
