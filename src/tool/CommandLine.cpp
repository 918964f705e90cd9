// The command line: read once, then the five arguments checked.
#include "CommandLine.h"

#include "CodePage.h"
#include "Hex.h"
#include "TextParse.h"
#include "ToolConsole.h"

// Splitting and judging are separate steps. ParseCommandLine refuses nothing: it sets the settings
// argument apart, picks the settings file and only flags a missing name. CheckArguments then goes
// through the five arguments from left to right and stops at the first bad one, so the run state
// may be left partly filled. Its result tells the caller whether usage text is due, and problem
// carries the sentence to show.
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& environment,
                              const std::string& exePath) {
  TCommandLine line;
  for (const std::string& arg : args) {
    // An empty SettingsArgument also means "none seen yet", so a second "-f" argument stays among
    // the positional ones and raises their count from five to six. The match is case-sensitive.
    if (line.SettingsArgument.empty() && arg.rfind("-f", 0) == 0) {
      line.SettingsArgument = arg;
    } else {
      line.Positional.push_back(arg);
    }
  }
  // Drops the two characters "-f": "-fmy.ini" names "my.ini". Trimming serves only the blank test;
  // the name itself keeps its blanks.
  const std::string name = line.SettingsArgument.empty() ? "" : line.SettingsArgument.substr(2);
  line.SettingsNameMissing = !line.SettingsArgument.empty() && TrimText(name).empty();
  if (!line.SettingsArgument.empty() && !line.SettingsNameMissing) {
    // As every other program reads a file named on its command line: a
    // relative name from the folder the program was started in.
    line.Settings = {name, TSettingsSource::Argument};
  } else if (!environment.empty()) {
    line.Settings = {environment, TSettingsSource::Environment};
  } else {
    line.Settings = {ChangeExtension(exePath, ".ini"), TSettingsSource::Default};
  }
  return line;
}

void PrintUsage(const TToolConsole& console) {
  console.Out(
      "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
      "      where Port = COM1,COM2 ...\n"
      "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
      "            Mode = R to read and W to write\n");
}

namespace {

// Message text only: the accepted rates are the case labels in CheckArguments, and the two lists
// must change together.
const char* const kBaudRates = "9600, 19200, 38400, 57600 or 115200";

// An argument as a message shows it: as typed, but in quotes, with control
// bytes as \xHH, when blanks or nothing would hide where it begins and ends.
std::string ShownArgument(const std::string& arg) {
  bool plain = !arg.empty();
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
  // count as control bytes. A quote inside the argument also forces quoting.
  for (const char c : arg) plain = plain && static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '"';
  if (plain) return arg;
  return "\"" + ShownText(arg, TShownBytes::AllButControl) + "\"";
}

std::string BlankFile(const char* which, const char* area, const std::string& arg) {
  return std::string("the ") + which + " argument " + ShownArgument(arg) + " is blank: give the " + area +
         " image's file name there";
}

}  // namespace

TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run, std::string& problem) {
  if (args.size() != 5) {
    problem = std::to_string(args.size()) + (args.size() == 1 ? " argument" : " arguments") + " given, 5 expected";
    return TArgCheck::Usage;
  }
  run.Port = args[0];
  // "fast" fails here and calls for the usage text; "1200" parses, then fails in the switch below
  // as Silent, though problem is filled in both cases.
  if (!ParseInteger(args[1], run.BRate)) {
    problem = "baud rate " + ShownArgument(args[1]) + " is not a number: use " + kBaudRates;
    return TArgCheck::Usage;
  }
  switch (run.BRate) {
    case 9600: case 19200: case 38400: case 57600: case 115200: break;
    default:
      problem = "baud rate " + std::to_string(run.BRate) + " is not supported: use " + kBaudRates;
      return TArgCheck::Silent;
  }
  // Lower case is accepted, but the whole word must match: "r" passes, "RW" does not. V sets
  // IsCompare alone, so it relies on run arriving with IsWrite still false.
  run.S = codepage::Utf8ToAnsi(UpperAscii(args[2]));
  if (run.S == "R") {
    run.IsWrite = false;
  } else if (run.S == "W") {
    run.IsWrite = true;
  } else if (run.S == "V") {
    run.IsCompare = true;
  } else {
    problem = "mode " + ShownArgument(args[2]) + " is not R, W or V";
    return TArgCheck::Usage;
  }
  run.NFName = TrimText(args[3]);
  run.FFName = TrimText(args[4]);
  if (run.NFName.empty()) {
    // Gets the untrimmed argument, so that the message can show the blanks in quotes.
    problem = BlankFile("NVR-File", "NVR", args[3]);
    return TArgCheck::Usage;
  }
  if (run.FFName.empty()) {
    problem = BlankFile("FRAM-File", "FRAM", args[4]);
    return TArgCheck::Usage;
  }
  return TArgCheck::Ok;
}

// For callers that need the verdict alone; the reason is dropped.
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run) {
  std::string problem;
  return CheckArguments(args, run, problem);
}
