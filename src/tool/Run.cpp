// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include <cstdio>
#include <string>

#include "BuildVersion.h"
#include "Help.h"
#include "ImageFile.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "PortList.h"
#include "PortName.h"
#include "Regist.h"

namespace {

uint8_t FailureExit() {
  Registrator->Close();
  Exit_Code = 1;
  return Exit_Code;
}

// The settings argument ("-f" + file name) is not one of the five.
std::vector<std::string> PositionalArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool seen = false;
  for (const std::string& a : args) {
    if (!seen && a.rfind("-f", 0) == 0) {
      seen = true;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

bool LoadSettings(TSettingsFile& file, TSettings& settings, const TToolConsole& console) {
  std::string error;
  if (!file.Load()) {
    error = file.Error();
  } else if (ReadSettings(file, settings, error)) {
    return true;
  }
  console.Reason("Error settings file <" + file.Name() + ">: " + error);
  return false;
}

// Read mode replaces both files; named twice, one file would end up holding
// the FRAM image and the NVR backup would be gone.
bool TwoOutputFiles(const TRunState& run, const TToolConsole& console) {
  if (run.IsWrite) return true;
  const TFileResult two = CheckTwoFiles(run.NFName, run.FFName);
  if (two.Ok) return true;
  console.Reason("Refused: the NVR-File <" + run.NFName + "> and the FRAM-File <" + run.FFName + "> are one file (" +
           two.Reason + "); a read would leave only the FRAM image in it. Name two different files.");
  return false;
}

// The usage text as it always was on standard output; the help for this
// platform and the version below it on standard error.
void PrintHelp(const TToolConsole& console) {
  PrintUsage(console);
  const std::string settingsName = SettingsFile ? SettingsFile->Name() : SettingsFileName;
  for (const std::string& line : PlatformHelpLines(settingsName)) console.Reason(line);
  // The version to quote in a fault report.
  console.Reason(std::string("memxfr ") + BuildVersionText());
}

// "--help" and "--version" alone are asked for, not mistakes: they end
// with success, as such arguments do elsewhere.
bool AnswerQuestion(const std::vector<std::string>& args, const TToolConsole& console) {
  if (args.size() != 1) return false;
  if (args[0] == "--help") {
    PrintHelp(console);
  } else if (args[0] == "--version") {
    console.Line(std::string("memxfr ") + BuildVersionText());
  } else {
    return false;
  }
  return true;
}

}  // namespace

uint8_t RunMemxfr(const std::vector<std::string>& args, const TToolConsole& console) {
  if (AnswerQuestion(args, console)) {
    Exit_Code = 0;
    return Exit_Code;
  }
  TRunState run;
  switch (CheckArguments(PositionalArguments(args), run)) {
    case TArgCheck::Usage:
      PrintHelp(console);
      return FailureExit();
    case TArgCheck::Silent:
      // Standard output stays empty, as scripts expect; the reason does not.
      console.Reason("Baud rate " + std::to_string(run.BRate) +
                     " is not supported: use 9600, 19200, 38400, 57600 or 115200");
      return FailureExit();
    case TArgCheck::Ok:
      break;
  }

  TSettings settings;
  if (!LoadSettings(*SettingsFile, settings, console)) return FailureExit();
  if (!TwoOutputFiles(run, console)) return FailureExit();

  if (!OpenLink(*Registrator, run.Port, run.BRate, settings, console)) {
    console.Line("Error port <" + run.Port + ">opening.");
    if (!Registrator->OpenError.empty()) console.Reason(run.Port + ": " + Registrator->OpenError);
    // Which ports there are is the question a failed serial open leaves.
    if (ParsePort(run.Port).Kind == TLineKind::Serial) {
      for (const std::string& line : SerialPortHints(run.Port)) console.Reason(line);
    }
    return FailureExit();
  }
  if (!Registrator->OpenWarning.empty()) {
    console.Reason("Warning: " + run.Port + ": " + Registrator->OpenWarning + "; the run goes on");
  }

  switch (RunTransfer(*Registrator, *SParams, run, settings, console)) {
    case TTransferOutcome::Done:
      break;
    // Nothing or not all was moved: the run says so after the reason.
    case TTransferOutcome::LinkFailed:
    case TTransferOutcome::InputImage:
      console.Line("Error data exchange");
      return FailureExit();
    // The image's or the comparison's own message has said what went
    // wrong; "Error data exchange" would blame the exchange.
    case TTransferOutcome::OutputImage:
    case TTransferOutcome::Verify:
      return FailureExit();
  }
  Registrator->Close();
  console.Line("Finished.");
  Exit_Code = 0;
  return Exit_Code;
}
