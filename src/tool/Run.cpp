// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include <cstdio>

#include "Memxfr.h"
#include "Miscell.h"
#include "Regist.h"

namespace {

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void Complain(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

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

}  // namespace

uint8_t RunMemxfr(const std::vector<std::string>& args) {
  TRunState run;
  switch (CheckArguments(PositionalArguments(args), run)) {
    case TArgCheck::Usage:
      PrintUsage();
      return FailureExit();
    case TArgCheck::Silent:
      return FailureExit();
    case TArgCheck::Ok:
      break;
  }

  TSettings settings;
  if (!LoadSettings(settings)) return FailureExit();
  ApplySettings(settings);

  if (!OpenPort(*Registrator, run.Port, run.BRate, settings.Log)) {
    Say(("Error port <" + run.Port + ">opening.").c_str());
    if (!Registrator->OpenError.empty()) Complain(run.Port + ": " + Registrator->OpenError);
    return FailureExit();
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
