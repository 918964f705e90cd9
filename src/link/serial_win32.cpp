// Serial port on Windows through the communications API.
#include <windows.h>

#include <string>

#include "Miscell.h"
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

class TWinSerialPort final : public TSerialPort {
 public:
  ~TWinSerialPort() override { Close(); }

  bool Open(const std::string& name, int32_t baud, bool cts, int32_t readTO) override {
    Close();
    Error.clear();
    Handle = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return Fail("cannot open");
    if (!SetupComm(Handle, 4000, 4000)) return Fail("cannot size the port's queues");
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(Handle, &dcb);  // SetCommState below decides
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetFlagWord(dcb, cts ? 0x1005 : 0x0001);
    if (!SetCommState(Handle, &dcb)) return Fail("cannot set the port settings");
    if (!ApplyTimeouts(100, 0, readTO, 100, 2000)) return Fail("cannot set the port time-outs");
    SetCommMask(Handle, EV_RXCHAR);  // nothing waits on it; a refusal does not matter
    Count = Pos = 0;
    return true;
  }

  void Close() override {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
    Count = Pos = 0;
  }

  bool IsOpen() const override { return Handle != INVALID_HANDLE_VALUE; }

  bool Write(const uint8_t* data, std::size_t len) override {
    if (Handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return WriteFile(Handle, data, static_cast<DWORD>(len), &written, nullptr) && written == len;
  }

  // What is already queued is fetched in one read; with nothing queued a
  // one-byte read waits for the read time-out.
  int ReadByte(uint8_t& byte) override {
    if (Handle == INVALID_HANDLE_VALUE) return -1;
    if (Pos == Count) {
      Pos = Count = 0;
      const int queued = QueuedBytes();
      if (queued < 0) return -1;
      DWORD want = queued > 0 ? static_cast<DWORD>(queued) : 1;
      if (want > sizeof Buffer) want = sizeof Buffer;
      DWORD got = 0;
      if (!ReadFile(Handle, Buffer, want, &got, nullptr)) return -1;
      if (got == 0) return 0;
      Count = got;
    }
    byte = Buffer[Pos++];
    return 1;
  }

  int Waiting() override {
    const int queued = QueuedBytes();
    return queued < 0 ? -1 : queued + static_cast<int>(Count - Pos);
  }

  void SetTimeouts(int32_t rInt, int32_t rMult, int32_t rConst, int32_t wMult, int32_t wConst) override {
    if (Handle != INVALID_HANDLE_VALUE) ApplyTimeouts(rInt, rMult, rConst, wMult, wConst);
  }

  std::string ErrorText() const override { return Error; }

 private:
  bool ApplyTimeouts(int32_t rInt, int32_t rMult, int32_t rConst, int32_t wMult, int32_t wConst) {
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = static_cast<DWORD>(rInt);
    t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(rMult);
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(rConst);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(wMult);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(wConst);
    return SetCommTimeouts(Handle, &t) != 0;
  }

  // Bytes in the driver's input queue, or -1.
  int QueuedBytes() {
    if (Handle == INVALID_HANDLE_VALUE) return -1;
    DWORD errors = 0;
    COMSTAT stat {};
    if (!ClearCommError(Handle, &errors, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
  }

  bool Fail(const char* what) {
    Error = std::string(what) + ": " + SystemErrorText(GetLastError(), "error");
    Close();
    return false;
  }

  HANDLE Handle = INVALID_HANDLE_VALUE;
  std::string Error;
  uint8_t Buffer[256] {};
  std::size_t Count = 0;
  std::size_t Pos = 0;
};

}  // namespace

std::unique_ptr<TSerialPort> CreateSerialPort() { return std::make_unique<TWinSerialPort>(); }
