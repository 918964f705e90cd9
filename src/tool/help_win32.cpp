#include "Help.h"

std::vector<std::string> PlatformHelpLines(const std::string& settingsFile) { return WindowsHelpLines(settingsFile); }
