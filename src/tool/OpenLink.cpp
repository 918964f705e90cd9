// The settings handed to the link as one configuration, then the link opened.
#include "OpenLink.h"

#include "BuildVersion.h"
#include "Regist.h"
#include "SettingsTable.h"
#include "TextParse.h"

namespace {

// Everything the link needs to open the port and to open it again after a
// dropped connection. ReadSettings has checked the password, so it fits.
TLinkConfig LinkConfig(const std::string& port, int32_t baud, const TSettings& settings,
                       const std::string& programPath, const TToolConsole& console, const TStopCheck& stop) {
  TLinkConfig config;
  config.Port = ParsePort(port);
  config.Baud = baud;
  PasswordBytes(settings.Password, config.Password);
  config.ReadTO = settings.ReadTimeout;
  config.AskTO = static_cast<uint16_t>(settings.AnswerTimeout);
  config.ReconnectTimeout = settings.ReconnectTimeout;
  config.Log = settings.Log;
  // Unless the settings name it, the session log sits beside the program.
  config.LogFile = settings.LogFile.empty() ? ChangeExtension(programPath, ".log") : settings.LogFile;
  config.Stop = stop;
  config.Program = std::string("memxfr ") + BuildVersionText();
  config.OnLogTrouble = [reason = console.Reason](const std::string& fileName, const std::string& trouble) {
    reason("Warning: session log <" + fileName + "> " + trouble + "; the run goes on");
  };
  // A wait of many attempts at a device that does not answer would be
  // silent for AnswerTimeout or longer: it is said within seconds.
  config.OnNoAnswerYet = [console, port](int seconds) {
    console.Note("Waiting: no answer yet from " + port + " after " + std::to_string(seconds) +
                 " s; still asking (a device that is off, on another port or at another baud rate stays silent).");
  };
  return config;
}

}  // namespace

bool OpenLink(TRegistrator& link, const std::string& port, int32_t baud, const TSettings& settings,
              const std::string& programPath, const TToolConsole& console, const TStopCheck& stop) {
  return link.Open(LinkConfig(port, baud, settings, programPath, console, stop));
}
