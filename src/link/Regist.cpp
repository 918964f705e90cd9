// The link object: its lifecycle, and the command entry with the
// extended-error requests.
#include "Regist.h"

#include <chrono>

#include "CodePage.h"
#include "ErrorTable.h"
#include "Exchange.h"
#include "NetSocket.h"
#include "Protocol.h"
#include "SessionLog.h"
#include "TextParse.h"
#include "Transport.h"

TTransportFactory SchemeTransports() {
  return [](const TScheme& scheme) { return scheme.Make(); };
}

TRegistrator::TRegistrator(TTransportFactory makeLine, TClock& clock)
    : MakeLine(std::move(makeLine)),
      Clock(clock),
      Log(std::make_unique<TSessionLog>()),
      Errors(std::make_unique<TErrorTable>()),
      Exchange(std::make_unique<TFrameExchange>(Config, Clock, *Log)) {}

TRegistrator::~TRegistrator() { Close(); }

bool TRegistrator::Open(const TLinkConfig& config) {
  if (Exchange->LineIsOpen()) {
    if (SameSettings(config, Config)) return true;
    OpenFailure = "the link is open with another configuration; it must be closed first";
    return false;
  }
  if (!config.Port.Valid) {
    OpenFailure = config.Port.Error;
    return false;
  }
  const TScheme& scheme = SchemeOf(config.Port.Scheme);
  Config = config;
  Config.OnConnectionStep = [this](TConnectionStep step, const std::string& reason) { Log->Connection(step, reason); };
  Exchange->Restart();
  Log->SetOn(config.Log);
  IsShowMBox = true;
  OpenNotice.clear();
  if (scheme.Network && !SocketsStarted) {
    netio::Startup();
    SocketsStarted = true;
  }
  Exchange->Use(MakeLine(scheme));
  TTransport* line = Exchange->Transport();
  if (!line || !line->Open(Config, Clock)) {
    OpenFailure = line ? line->ErrorText() : std::string(scheme.Network ? "no network support" : "no serial port support");
    Close();
    return false;
  }
  OpenNotice = line->OpenWarning();
  if (Log->On()) Log->Open(Config.LogFile, Config.Program, Config.OnLogTrouble);
  // A connection made, the device behind the server is given a moment.
  if (scheme.Stream) PauseUnlessStopped(Clock, std::chrono::milliseconds(300), config.Stop);
  return true;
}

void TRegistrator::Close() {
  if (TTransport* line = Exchange->Transport()) line->Close();
  if (IsCOMPort()) Exchange->Drop();
  if (SocketsStarted) netio::Cleanup();
  SocketsStarted = false;
  Log->Close();
}

std::string TRegistrator::GetErrorDesc(uint8_t Code) const { return Errors->GetErrorDesc(Code); }
int TRegistrator::Reconnections() const { return Exchange->Reconnections(); }
bool TRegistrator::ConnectionLost() const { return Exchange->ConnectionLost(); }
const TLineNoise& TRegistrator::LineNoise() const { return Exchange->LineNoise(); }

// Command entry -------------------------------------------------------------

TCommandResult TRegistrator::SendCommand(uint8_t CommNo, const std::vector<std::string>& Params) {
  TCommandResult result;
  result.Ok = Exchange->SendCommandPrim(CommNo, Params, result.Fields);
  result.Code = Exchange->ResultCode();
  result.LineFailed = !result.Ok && result.Code >= 240;
  if (!result.Ok && IsShowMBox) {
    result.ExtendedAsked = result.Code == 1 || result.Code == 75 || result.Code == 76 || result.Code == 88;
    result.Description = ExtendedDescription(result.Code);
    if (result.ExtendedAsked) {
      result.ExtendedCode = Exchange->ResultCode();
      result.LineFailed = Exchange->ResultCode() >= 240;
    }
  }
  result.LineTrouble = Exchange->LineTrouble();
  return result;
}

// The description of a failed command's code, with the extended error the
// device gives for codes 1, 75, 76 and 88 (those requests leave their own
// outcome as the result code). The extended error's text is the device's, in its code
// page: it is converted here, where it joins the description.
std::string TRegistrator::ExtendedDescription(uint8_t code) {
  std::string s = GetErrorDesc(code);
  std::vector<std::string> ext;
  if (code == 1) {
    int32_t number = 0;
    if (Exchange->SendCommandPrim(COMM_GetExtError, {"1"}, ext) && ext.size() >= 2 && ParseInteger(ext[1], number)) {
      const std::string s1 = Errors->GetExtErrorDesc(static_cast<uint8_t>(number & 0xFF));
      if (!s1.empty()) s += ":\r\r< " + s1 + " >";
    }
  }
  // After code 1, the code its request got may call for the other request.
  const uint8_t now = Exchange->ResultCode();
  if (now == 75 || now == 76 || now == 88) {
    if (Exchange->SendCommandPrim(COMM_GetExtError, {"3"}, ext) && ext.size() >= 2) {
      s += " <" + codepage::AnsiToUtf8(ext[1]) + ">";
    }
  }
  return s;
}
