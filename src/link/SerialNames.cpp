#include "SerialNames.h"

#include <cctype>

// A name already in the device namespace is left as it is, so that the
// rule may meet a name twice.
std::string WindowsPortName(const std::string& name) {
  if (name.rfind("\\\\.\\", 0) == 0) return name;
  return name.size() > 4 ? "\\\\.\\" + name : name;
}

namespace {
// n when name is "COMn" with n >= 1 (case-insensitive), else 0.
int ComPortNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 7) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}
}  // namespace

std::string PosixPortName(const std::string& name) {
  std::string bare = name;
  if (bare.rfind("\\\\.\\", 0) == 0) bare = bare.substr(4);
  const int n = ComPortNumber(bare);
  return n > 0 ? "/dev/ttyS" + std::to_string(n - 1) : name;
}
