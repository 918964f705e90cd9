// The settings handed to the link, then the link opened.
#include "Memxfr.h"
#include "Miscell.h"
#include "Regist.h"

namespace {

// In the order the link reads them: ReadTO at the open, the others at each
// exchange. ReadSettings has checked the password, so it fits.
void ApplySettings(TRegistrator& link, const TSettings& settings) {
  PasswordBytes(settings.Password, CPassword);
  ReadTO = settings.ReadTimeout;
  link.AskTO = static_cast<uint16_t>(settings.AnswerTimeout);
  link.ReconnectTimeout = settings.ReconnectTimeout;
  link.LogPath = settings.LogFile;
}

}  // namespace

bool OpenLink(TRegistrator& link, const std::string& port, int32_t baud, const TSettings& settings,
              const TToolConsole& console) {
  ApplySettings(link, settings);
  link.OnLogTrouble = [reason = console.Reason](const std::string& fileName, const std::string& trouble) {
    reason("Warning: session log <" + fileName + "> " + trouble + "; the run goes on");
  };
  return OpenPort(link, port, baud, settings.Log);
}
