// The operator's input: the five command-line arguments (split at NUL
// bytes) and the settings file text. Whatever is accepted must hold values
// the transfer can work with.
//
// Input: byte 0 even: command line, odd: settings text.
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FuzzCommon.h"
#include "Settings.h"
#include "SettingsTable.h"
#include "TextParse.h"

namespace {

void CheckCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::size_t from = 0;
  while (true) {
    const std::size_t nul = text.find('\0', from);
    args.push_back(text.substr(from, nul - from));
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  // Read once: every argument is the settings argument or one of the rest.
  const TCommandLine line = ParseCommandLine(args, "", "fuzz");
  FUZZ_CHECK(line.Positional.size() + (line.SettingsArgument.empty() ? 0 : 1) == args.size());
  FUZZ_CHECK(line.SettingsArgument.empty() || line.SettingsArgument.rfind("-f", 0) == 0);
  TRunState run;
  if (CheckArguments(args, run) != TArgCheck::Ok) return;
  FUZZ_CHECK(args.size() == 5);
  FUZZ_CHECK(run.BRate == 9600 || run.BRate == 19200 || run.BRate == 38400 || run.BRate == 57600 ||
             run.BRate == 115200);
  FUZZ_CHECK((run.S == "R" && !run.IsWrite && !run.IsCompare) || (run.S == "W" && run.IsWrite && !run.IsCompare) ||
             (run.S == "V" && run.IsCompare && !run.IsWrite));
  FUZZ_CHECK(!run.NFName.empty() && !run.FFName.empty());
  FUZZ_CHECK(TrimText(run.NFName) == run.NFName && TrimText(run.FFName) == run.FFName);
  FUZZ_CHECK(run.Port == args[0]);
}

void CheckSettings(const std::string& text) {
  TSettingsFile file("fuzz.ini");
  if (!file.Parse(text)) {
    FUZZ_CHECK(!file.Error().empty());
    return;
  }
  TSettings s;
  std::string error;
  if (!ReadSettings(file, s, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  // Accepted settings keep every wait and count bounded.
  FUZZ_CHECK(s.ReadTimeout >= 1 && s.ReadTimeout <= 60000);
  FUZZ_CHECK(s.AnswerTimeout >= 1 && s.AnswerTimeout <= 3600);
  FUZZ_CHECK(s.ChunkAttempts >= 1 && s.ChunkAttempts <= 1000);
  std::string bytes;
  FUZZ_CHECK(PasswordBytes(s.Password, bytes) && bytes.size() <= 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) CheckSettings(text);
  else CheckCommandLine(text);
  return 0;
}
