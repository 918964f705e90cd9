// The serial transport's platform seam: one small interface, one file per
// platform behind it (termios on POSIX, the communications API on Windows),
// and in-memory stand-ins in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TSerialPort {
 public:
  virtual ~TSerialPort() = default;

  // Opens and configures the port: raw 8N1 at baud, CTS/RTS flow control
  // only when cts, read time-out readTO ms for a one-byte read. The name is
  // already in the platform's form (see PlatformPortName).
  virtual bool Open(const std::string& name, int32_t baud, bool cts, int32_t readTO) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Writes all bytes in one go; true exactly when all of them were written.
  virtual bool Write(const uint8_t* data, std::size_t len) = 0;
  // 1 with a byte, 0 when nothing came within the read time-out, -1 on error.
  virtual int ReadByte(uint8_t& byte) = 0;
  // Received bytes waiting to be read, or -1 when the port cannot say.
  virtual int Waiting() = 0;
  virtual void SetTimeouts(int32_t rInt, int32_t rMult, int32_t rConst, int32_t wMult, int32_t wConst) = 0;
  // Why the last Open failed, in the operating system's words.
  virtual std::string ErrorText() const = 0;
};

// The platform's serial port.
std::unique_ptr<TSerialPort> CreateSerialPort();

// Windows names ports longer than four characters (COM10 and up) in the
// device namespace: "\\.\" + name. Pure, so every host can test it.
std::string WindowsPortName(const std::string& name);

// The name the platform opens for a port argument. On Windows the rule
// above; on POSIX "COMn" (any case, optionally "\\.\"-prefixed) stands for
// /dev/ttyS(n-1), and any other name is a device path used as given.
std::string PlatformPortName(const std::string& name);
