// For tests, fuzz targets and benchmarks only: the link's internals, which
// the tool does not see (the frame exchange, the byte operations, the
// line's handles, the error table). A probe over one link object, or one
// that owns its link object, with the link's seams handed in. The link
// object and its exchange name this class their friend; nothing in src
// includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ErrorTable.h"
#include "Exchange.h"
#include "NetSocket.h"
#include "Regist.h"
#include "SessionLog.h"
#include "Transport.h"

class TLinkTesting {
 public:
  explicit TLinkTesting(TRegistrator& link) : Link(link) {}
  explicit TLinkTesting(TTransportFactory makeLine = SchemeTransports(), TClock& clock = SteadyClock())
      : Owned(std::make_unique<TRegistrator>(std::move(makeLine), clock)), Link(*Owned) {}

 private:
  std::unique_ptr<TRegistrator> Owned;

 public:
  TRegistrator& Link;

  static constexpr uintptr_t kInvalidHandle = ~static_cast<uintptr_t>(0);
  static constexpr std::size_t kLongestReply = TFrameExchange::kLongestReply;

  // The exchange's state.
  uint8_t& ErrNo = Link.Exchange->ErrNo;
  uint8_t& CurrID = Link.Exchange->CurrID;
  bool& WaitACK = Link.Exchange->WaitACK;
  bool& CanBreak = Link.Exchange->CanBreak;
  bool& IsShowMBox = Link.IsShowMBox;
  std::string& LastAnswer = Link.Exchange->LastAnswer;
  TErrorTable& Errors = *Link.Errors;

  // The link's own calls.
  bool Open(const TLinkConfig& config) { return Link.Open(config); }
  void Close() { Link.Close(); }
  const std::string& OpenError() const { return Link.OpenError(); }
  const std::string& OpenWarning() const { return Link.OpenWarning(); }
  bool IsCOMPort() const { return Link.IsCOMPort(); }
  uint16_t AskTO() const { return Link.AskTO(); }
  int Reconnections() const { return Link.Reconnections(); }
  bool ConnectionLost() const { return Link.ConnectionLost(); }
  const TLineNoise& LineNoise() const { return Link.LineNoise(); }
  std::string GetErrorDesc(uint8_t code) const { return Link.GetErrorDesc(code); }
  TCommandResult SendCommand(uint8_t CommNo, const std::string& /*CommName*/, const std::vector<std::string>& Params) {
    return Link.SendCommand(CommNo, Params);
  }

  // One exchange; Params goes in and comes back as the reply's fields.
  bool SendCommandPrim(uint8_t CommNo, const std::string& /*CommName*/, std::vector<std::string>& Params) {
    std::vector<std::string> fields;
    const bool ok = Link.Exchange->SendCommandPrim(CommNo, Params, fields);
    Params = std::move(fields);
    return ok;
  }
  static bool AnalyzeCommand(const std::string& Comm, uint8_t& CommNo, char16_t& ID, uint8_t& ErrorCode,
                             std::vector<std::string>& Fields) {
    return TFrameExchange::AnalyzeCommand(Comm, CommNo, ID, ErrorCode, Fields);
  }
  bool GetBytes(std::string& Answer) { return Link.Exchange->GetBytes(Answer); }
  bool SendBuffer(const uint8_t* Buff, int32_t Len) { return Link.Exchange->SendBuffer(Buff, Len); }
  bool SendString(const std::string& Comm) { return Link.Exchange->SendString(Comm); }
  bool GetByte(uint8_t& Ch) { return Link.Exchange->GetByte(Ch); }
  int ReadOneByte(uint8_t& Ch) { return Link.Exchange->ReadOneByte(Ch); }
  void SetBreak() { Link.Exchange->SetBreak(); }
  const std::string& LineTrouble() const { return Link.Exchange->Trouble; }
  const std::string& LogTrouble() const { return Link.Log->Trouble(); }
  void ReplaceFNErrors(const std::string& storageName) { Link.Errors->ReplaceFNErrors(storageName); }
  std::string GetExtErrorDesc(uint8_t code) const { return Link.Errors->GetExtErrorDesc(code); }
  // The serial settings of the last open, untouched after a network open.
  void GetCOMPortInfo(std::string& PortC, int32_t& Baud, bool& IsCTS, bool& IsLog) const {
    if (!IsCOMPort()) return;
    PortC = Link.Config.Port.Device;
    Baud = Link.Config.Baud;
    IsCTS = Link.Config.Cts;
    IsLog = Link.Config.Log;
  }
  // The network address of the last open, untouched after a serial open.
  void GetEthInfo(std::string& AddrE, int32_t& PortE) const {
    if (IsCOMPort()) return;
    AddrE = Link.Config.Port.Address;
    PortE = Link.Config.Port.Port;
  }
  // The open serial port's handle, or kInvalidHandle.
  uintptr_t COMHnd() const {
    const TTransport* line = Link.Exchange->Transport();
    return IsCOMPort() && Link.Exchange->LineIsOpen() ? static_cast<uintptr_t>(line->Handle()) : kInvalidHandle;
  }
  // The open socket, or netio::kNoSocket.
  netio::SocketHandle CSocket() const {
    const TTransport* line = Link.Exchange->Transport();
    return !IsCOMPort() && Link.Exchange->LineIsOpen() ? line->Handle() : netio::kNoSocket;
  }
};
