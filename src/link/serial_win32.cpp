// Serial port on Windows through the communications API.
#include <windows.h>

#include <algorithm>
#include <string>

#include "Platform.h"
#include "PortName.h"
#include "PortReopen.h"
#include "Transport.h"

namespace {

// The whole DCB flag word, bit by bit (bit 0 binary mode, 2 CTS output flow
// control, 4-5 DTR control, 12-13 RTS control, ...). 0x1005 is binary + CTS
// flow control + RTS held on; 0x0001 is binary mode with everything off.
void SetFlagWord(DCB& dcb, DWORD w) {
  dcb.fBinary = w & 1;
  dcb.fParity = (w >> 1) & 1;
  dcb.fOutxCtsFlow = (w >> 2) & 1;
  dcb.fOutxDsrFlow = (w >> 3) & 1;
  dcb.fDtrControl = (w >> 4) & 3;
  dcb.fDsrSensitivity = (w >> 6) & 1;
  dcb.fTXContinueOnXoff = (w >> 7) & 1;
  dcb.fOutX = (w >> 8) & 1;
  dcb.fInX = (w >> 9) & 1;
  dcb.fErrorChar = (w >> 10) & 1;
  dcb.fNull = (w >> 11) & 1;
  dcb.fRtsControl = (w >> 12) & 3;
  dcb.fAbortOnError = (w >> 14) & 1;
  dcb.fDummy2 = 0;
}

// The errors a COM handle gives once its device went away (a USB adapter
// off the bus): drivers differ, and none of these comes from a port that
// works, since the port is opened exclusively and the tool never cancels
// its own reads and writes.
bool RemovedDeviceError(DWORD err) {
  switch (err) {
    case ERROR_BAD_COMMAND:           // "the device does not recognize the command"
    case ERROR_ACCESS_DENIED:         // after the open: the handle's device is gone
    case ERROR_GEN_FAILURE:           // "a device attached to the system is not functioning"
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_OPERATION_ABORTED:     // the driver ended the pending read or write as the device left
      return true;
    default:
      return false;
  }
}

class TWinSerialPort final : public TTransport {
 public:
  ~TWinSerialPort() override { Close(); }

  bool Open(const TLinkConfig& config, TClock& clock) override {
    Close();
    Config = config;
    Clock = &clock;
    Reopening.Reset();
    return OpenPort();
  }

  // The port by the name given, with the configuration's line settings and
  // exclusive use: at the first open and at each reopening.
  bool OpenPort() {
    const std::string& name = Config.Port.Device;
    const int32_t baud = Config.Baud;
    const bool cts = Config.Cts;
    Close();
    Gone = false;
    Why.clear();
    Error.clear();
    Port = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The open is exclusive: a port another program holds is refused with
    // "access denied", which would send the operator after permissions.
    if (Port == INVALID_HANDLE_VALUE) {
      const DWORD why = GetLastError();
      return Fail(why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION ? "in use by another program"
                                                                                : "cannot open");
    }
    if (!SetupComm(Port, 4000, 4000)) return Fail("cannot size the port's queues");
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(Port, &dcb);  // SetCommState below decides
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetFlagWord(dcb, cts ? 0x1005 : 0x0001);
    if (!SetCommState(Port, &dcb)) return Fail("cannot set the port settings");
    if (!ApplyTimeouts(kReadIntervalMs, kReadMultMs, Config.ReadTO, kWriteMultMs, kWriteConstMs)) return Fail("cannot set the port time-outs");
    SetCommMask(Port, EV_RXCHAR);  // nothing waits on it; a refusal does not matter
    Received.Clear();
    return true;
  }

  void Close() override {
    if (Port != INVALID_HANDLE_VALUE) CloseHandle(Port);
    Port = INVALID_HANDLE_VALUE;
    Received.Clear();
  }

  bool IsOpen() const override { return Port != INVALID_HANDLE_VALUE; }
  intptr_t Handle() const override {
    return Port == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(Port);
  }

  bool Write(const uint8_t* data, std::size_t len) override {
    if (Port == INVALID_HANDLE_VALUE) return false;
    if (len == 0) return true;
    DWORD written = 0;
    if (WriteFile(Port, data, static_cast<DWORD>(len), &written, nullptr)) return written == len;
    NoteFailure(GetLastError());
    return false;
  }

  // What is already queued is fetched in one read; with nothing queued a
  // one-byte read waits for the read time-out.
  int Read(uint8_t* data, int len) override {
    if (Port == INVALID_HANDLE_VALUE) return -1;
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      const int queued = QueuedBytes();
      if (queued < 0) return -1;
      const DWORD want = static_cast<DWORD>(std::clamp(queued, 1, size));
      DWORD got = 0;
      if (!ReadFile(Port, buffer, want, &got, nullptr)) {
        NoteFailure(GetLastError());
        return -1;
      }
      return static_cast<int>(got);
    });
  }

  int Waiting() override {
    const int queued = QueuedBytes();
    return queued < 0 ? -1 : queued + static_cast<int>(Received.Held());
  }

  void SetTimeouts(int32_t rInt, int32_t rMult, int32_t rConst, int32_t wMult, int32_t wConst) override {
    if (Port != INVALID_HANDLE_VALUE) ApplyTimeouts(rInt, rMult, rConst, wMult, wConst);
  }

  std::string ErrorText() const override { return Error; }
  std::string Trouble() const override { return Why; }

  // A port whose device went away (a USB adapter off the bus) is opened
  // again by its name, within the configuration's ReconnectTimeout; once
  // the budget is spent, each call makes one attempt. A port that merely
  // timed out is kept: the device may only be silent.
  bool Reconnect() override {
    if (!Gone) return false;
    Close();
    const std::string lost = Why;
    std::string why;
    const bool opened = Reopening.Run(Config, *Clock, lost, [this](std::string& failed) {
      if (OpenPort()) return true;
      failed = Error;
      return false;
    }, why);
    if (opened) return true;
    Gone = true;  // the next failed exchange tries once more
    Why = why;
    return false;
  }

 private:
  void NoteFailure(DWORD err) {
    if (Gone || !RemovedDeviceError(err)) return;
    Gone = true;
    Why = "the port went away (" + SystemErrorText(err, "error") + ")";
  }

  bool ApplyTimeouts(int32_t rInt, int32_t rMult, int32_t rConst, int32_t wMult, int32_t wConst) {
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = static_cast<DWORD>(rInt);
    t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(rMult);
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(rConst);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(wMult);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(wConst);
    return SetCommTimeouts(Port, &t) != 0;
  }

  // Bytes in the driver's input queue, or -1.
  int QueuedBytes() {
    if (Port == INVALID_HANDLE_VALUE) return -1;
    DWORD errors = 0;
    COMSTAT stat {};
    if (!ClearCommError(Port, &errors, &stat)) {
      NoteFailure(GetLastError());
      return -1;
    }
    return static_cast<int>(stat.cbInQue);
  }

  bool Fail(const char* what) {
    Error = std::string(what) + ": " + SystemErrorText(GetLastError(), "error");
    Close();
    return false;
  }

  HANDLE Port = INVALID_HANDLE_VALUE;
  TLinkConfig Config;  // what the port was opened with, for its reopenings
  TClock* Clock = &SteadyClock();
  TPortReopening Reopening;
  bool Gone = false;   // the device went away: the port is to be opened again
  std::string Why;     // how the port failed, for the operator
  std::string Error;
  TReadBuffer<256> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateSerialPort() { return std::make_unique<TWinSerialPort>(); }

std::string PlatformPortName(const std::string& name) { return WindowsPortName(name); }
