// Process-wide state and frame text shared by the tool and the device link:
// the parameter lists, the frame check characters and the conversion of a
// command parameter into frame bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An ordered list of text strings (UTF-8). The same list carries a request's
// parameters into a command and the reply's fields back out of it.
class TParamList {
 public:
  void Clear() { Items.clear(); }
  void Add(std::string s) { Items.push_back(std::move(s)); }
  int Count() const { return static_cast<int>(Items.size()); }
  const std::string& Get(int index) const { return Items.at(static_cast<std::size_t>(index)); }
  const std::vector<std::string>& All() const { return Items; }

 private:
  std::vector<std::string> Items;
};

// Process-wide state, created by MiscellStartup and freed by MiscellShutdown.
extern std::unique_ptr<TParamList> SParams;
extern std::unique_ptr<TParamList> ExtParams;
extern bool IsFN;
extern std::string EKLZName;

// Check characters of a frame: XOR of all bytes as two upper-case hex digits.
std::string CalcBCC(std::string_view s);

// The bytes that stand for one command parameter inside a request frame:
// Cyrillic in CP866 when cp866 (what the register reads), else in
// Windows-1251.
std::string ASCIIToCommand(std::string_view comm, bool cp866);

// Every "ЭКЛЗ" in s replaced by the current EKLZName.
std::string EKLZNameReplace(std::string_view s);

// Module start-up and shut-down, in the order the program relies on.
void MiscellStartup();
void MiscellShutdown();
