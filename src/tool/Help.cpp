/*
 * Builds the help as a list of text lines for the caller to print. Each platform's function begins
 * with its own port names, lets one shared helper append the network ports and modes, and ends
 * with the settings file and where to read more. Nothing here depends on the host or keeps state:
 * the settings path and the manual command come in as arguments and are pasted into the text.
 */
#include "Help.h"

#include "Regist.h"

namespace {

// The lines both platforms share: network ports, from the link's table of
// them, and modes.
void AddNetworkAndModes(std::vector<std::string>& lines) {
  // Nine spaces match the width of a label such as "Port     ", so these lines read on as part of
  // the Port entry.
  for (const std::string& line : NetworkPortHelp()) lines.push_back("         " + line);
  lines.insert(lines.end(), {
      "Mode     R reads the device into the two files, W writes the files into it,",
      "         V compares the device with the files and changes nothing",
  });
}

}  // namespace

std::vector<std::string> LinuxHelpLines(const std::string& settingsFile, const std::string& manual) {
  std::vector<std::string> lines = {
      "Port     a serial device: /dev/ttyUSB0 (a USB adapter), /dev/ttyACM0, /dev/ttyS0;",
      "         /dev/serial/by-id/... names a USB adapter the same way whenever it is plugged in;",
      "         COM1, COM2 ... stand for /dev/ttyS0, /dev/ttyS1 ...",
  };
  // Has to come right after the port lines, since the first lines it appends have no label of
  // their own.
  AddNetworkAndModes(lines);
  lines.insert(lines.end(), {
      "Settings -fFILE among the arguments, else the file MEMXFR_SETTINGS names (a relative",
      "         name from the current folder), else memxfr.ini next to the program;",
      "         this run's: " + settingsFile,
      "Manual   " + manual,
  });
  return lines;
}

std::vector<std::string> WindowsHelpLines(const std::string& settingsFile) {
  std::vector<std::string> lines = {
      "Port     COM1, COM2 ...: Device Manager shows under \"Ports (COM & LPT)\" which",
      "         number a USB adapter got; COM10 and up are written as they are",
  };
  AddNetworkAndModes(lines);
  lines.insert(lines.end(), {
      "Settings -fFILE among the arguments, else the file MEMXFR_SETTINGS names (a relative",
      "         name from the current folder), else memxfr.ini next to memxfr.exe;",
      "         this run's: " + settingsFile,
      "More     README.txt next to memxfr.exe",
  });
  return lines;
}
