#include "Help.h"

// Windows names README.txt beside the program, wherever it runs from.
std::vector<std::string> PlatformHelpLines(const std::string& settingsFile, const std::string&) {
  return WindowsHelpLines(settingsFile);
}
