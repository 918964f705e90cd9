// Serial port on Windows through the communications API.
#include <windows.h>

#include <algorithm>
#include <string>

#include "Platform.h"
#include "SerialPort.h"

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

class TWinSerialPort final : public TSerialPort {
 public:
  ~TWinSerialPort() override { Close(); }

  // The port by the name given, with the configuration's line settings and
  // exclusive use: at the first open and at each reopening.
  bool OpenPort() override {
    const std::string& name = Config().Port.Device;
    const int32_t baud = Config().Baud;
    const bool cts = Config().Cts;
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
    if (!ApplyTimeouts()) return Fail("cannot set the port time-outs");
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

 private:
  void ReadTimeoutChanged() override { ApplyTimeouts(); }

  void NoteFailure(DWORD err) {
    if (RemovedDeviceError(err)) NoteWentAway("the port went away (" + SystemErrorText(err, "error") + ")");
  }

  // A read waits up to the read time-out for its first byte, and ends when
  // the line pauses for 100 ms after that; a write takes WriteTimeoutMs.
  bool ApplyTimeouts() {
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = 100;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(ReadTimeoutMs());
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteMsMore;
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
  TReadBuffer<256> Received;
};

}  // namespace

std::unique_ptr<TTransport> CreateSerialPort() { return std::make_unique<TWinSerialPort>(); }
