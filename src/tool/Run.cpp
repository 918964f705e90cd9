// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include <cstdio>
#include <string>

#include "BuildVersion.h"
#include "Console.h"
#include "ImageFile.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Regist.h"

namespace {

void Say(const char* line) { ConsoleWriteLine(TConsoleStream::Out, line); }

void Complain(const std::string& text) { ConsoleWriteLine(TConsoleStream::Err, text); }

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

bool LoadSettings(TSettings& settings) {
  std::string error;
  if (!SettingsFile->Load()) {
    error = SettingsFile->Error();
  } else if (ReadSettings(*SettingsFile, settings, error)) {
    return true;
  }
  Complain("Error settings file <" + SettingsFile->Name() + ">: " + error);
  return false;
}

void ApplySettings(const TSettings& settings) {
  PasswordBytes(settings.Password, CPassword);
  ReadTO = settings.ReadTimeout;
  Registrator->AskTO = static_cast<uint16_t>(settings.AnswerTimeout);
}

// Read mode replaces both files; named twice, one file would end up holding
// the FRAM image and the NVR backup would be gone.
bool TwoOutputFiles(const TRunState& run) {
  if (run.IsWrite) return true;
  const TFileResult two = CheckTwoFiles(run.NFName, run.FFName);
  if (two.Ok) return true;
  Complain("Refused: the NVR-File <" + run.NFName + "> and the FRAM-File <" + run.FFName + "> are one file (" +
           two.Reason + "); a read would leave only the FRAM image in it. Name two different files.");
  return false;
}

}  // namespace

uint8_t RunMemxfr(const std::vector<std::string>& args) {
  TRunState run;
  switch (CheckArguments(PositionalArguments(args), run)) {
    case TArgCheck::Usage:
      PrintUsage();
      // The version to quote in a fault report; standard output keeps the
      // usage text alone.
      Complain(std::string("memxfr ") + BuildVersionText());
      return FailureExit();
    case TArgCheck::Silent:
      // Standard output stays empty, as scripts expect; the reason does not.
      Complain("Baud rate " + std::to_string(run.BRate) +
               " is not supported: use 9600, 19200, 38400, 57600 or 115200");
      return FailureExit();
    case TArgCheck::Ok:
      break;
  }

  TSettings settings;
  if (!LoadSettings(settings)) return FailureExit();
  ApplySettings(settings);
  if (!TwoOutputFiles(run)) return FailureExit();

  Registrator->OnLogTrouble = [](const std::string& fileName, const std::string& reason) {
    Complain("Warning: session log <" + fileName + "> " + reason + "; the run goes on");
  };
  if (!OpenPort(*Registrator, run.Port, run.BRate, settings.Log)) {
    Say(("Error port <" + run.Port + ">opening.").c_str());
    if (!Registrator->OpenError.empty()) Complain(run.Port + ": " + Registrator->OpenError);
    return FailureExit();
  }
  if (!Registrator->OpenWarning.empty()) {
    Complain("Warning: " + run.Port + ": " + Registrator->OpenWarning + "; the run goes on");
  }

  switch (RunTransfer(run, settings)) {
    case TTransferResult::Ok:
      break;
    case TTransferResult::ExchangeFailed:
      Say("Error data exchange");
      return FailureExit();
    case TTransferResult::FileFailed:
    case TTransferResult::VerifyFailed:
      return FailureExit();
  }
  Registrator->Close();
  Say("Finished.");
  Exit_Code = 0;
  return Exit_Code;
}
