// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include <cstdio>
#include <string>

#include "BuildVersion.h"
#include "ImageFile.h"
#include "Memxfr.h"
#include "Miscell.h"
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

uint8_t ReportOutcome(TTransferOutcome outcome, const TToolConsole& console) {
  switch (outcome) {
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

// A run that went through needed the reconnections; the operator should
// know the line is not steady.
void ReportReconnections(int count, const TToolConsole& console) {
  if (count <= 0) return;
  console.Reason("the connection was re-established " + std::to_string(count) + (count == 1 ? " time" : " times"));
}

}  // namespace

uint8_t RunMemxfr(const std::vector<std::string>& args, const TToolConsole& console) {
  TRunState run;
  switch (CheckArguments(PositionalArguments(args), run)) {
    case TArgCheck::Usage:
      PrintUsage(console);
      // The version to quote in a fault report; standard output keeps the
      // usage text alone.
      console.Reason(std::string("memxfr ") + BuildVersionText());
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
    return FailureExit();
  }
  if (!Registrator->OpenWarning.empty()) {
    console.Reason("Warning: " + run.Port + ": " + Registrator->OpenWarning + "; the run goes on");
  }

  const uint8_t result = ReportOutcome(RunTransfer(*Registrator, *SParams, run, settings, console), console);
  ReportReconnections(Registrator->Reconnections, console);
  return result;
}
