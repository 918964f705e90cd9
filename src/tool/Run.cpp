// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include <cstdio>

#include "BuildVersion.h"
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

// "tcp://ADDR:PORT" or "udp://ADDR:PORT" with a dotted IPv4 address.
bool ParseNetworkPort(const std::string& port, bool& udp, std::string& addr, int32_t& number, bool& isNetwork) {
  isNetwork = port.rfind("tcp://", 0) == 0 || port.rfind("udp://", 0) == 0;
  if (!isNetwork) return true;
  udp = port[0] == 'u';
  const std::string rest = port.substr(6);
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  addr = rest.substr(0, colon);
  const std::string digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::stoi(digits);
  uint32_t parsed = 0;
  return number >= 1 && number <= 65535 && netio::ParseIPv4(addr, parsed);
}

bool OpenLink(const TRunState& run, bool log) {
  bool udp = false, isNetwork = false;
  std::string addr;
  int32_t number = 0;
  if (!ParseNetworkPort(run.Port, udp, addr, number, isNetwork)) {
    Registrator->OpenError = "expected tcp://ADDR:PORT or udp://ADDR:PORT with a dotted IPv4 address";
    return false;
  }
  if (!isNetwork) return Registrator->Open(run.Port, run.BRate, false, log);
  return udp ? Registrator->OpenUDP(addr, number, log) : Registrator->OpenTCP(addr, number, log);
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
      return FailureExit();
    case TArgCheck::Ok:
      break;
  }

  TSettings settings;
  if (!LoadSettings(settings)) return FailureExit();
  ApplySettings(settings);

  if (!OpenLink(run, settings.Log)) {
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
