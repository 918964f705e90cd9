#include "Memxfr.h"
#include "Miscell.h"
#include "CodePage.h"

void PrintUsage(const TToolConsole& console) {
  console.Out(
      "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
      "      where Port = COM1,COM2 ...\n"
      "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
      "            Mode = R to read and W to write\n");
}

TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run) {
  if (args.size() != 5) return TArgCheck::Usage;
  run.Port = args[0];
  if (!ParseInteger(args[1], run.BRate)) return TArgCheck::Usage;
  switch (run.BRate) {
    case 9600: case 19200: case 38400: case 57600: case 115200: break;
    default: return TArgCheck::Silent;
  }
  run.S = codepage::Utf8ToAnsi(UpperAscii(args[2]));
  if (run.S == "R") {
    run.IsWrite = false;
  } else if (run.S == "W") {
    run.IsWrite = true;
  } else if (run.S == "V") {
    run.IsCompare = true;
  } else {
    return TArgCheck::Usage;
  }
  run.NFName = TrimText(args[3]);
  run.FFName = TrimText(args[4]);
  if (run.NFName.empty() || run.FFName.empty()) return TArgCheck::Usage;
  return TArgCheck::Ok;
}
