// Serial port on POSIX through termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "SerialPort.h"
#include "portlock_posix.h"
#include "serial_posix.h"

namespace {

speed_t BaudConstant(int32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

// Ask a USB-serial driver not to hold received bytes back for its latency
// timer. Drivers and pseudo-terminals without the request simply refuse.
void RequestLowLatency(int fd) {
#ifdef __linux__
  serial_struct ss {};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
#else
  (void)fd;
#endif
}

// Milliseconds from now until end, rounded up, never negative.
int MsUntil(std::chrono::steady_clock::time_point end) {
  const auto left = end - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// A name that is a symbolic link (a /dev/serial/by-id/... name left behind
// when its adapter went) whose chain of links ends at nothing: ", and
// NAME, which it leads to, is gone". Empty for any other name.
std::string GoneLinkTarget(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path at = name;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) return {};
    at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
  }
  if (at == fs::path(name) || fs::symlink_status(at, ec).type() != fs::file_type::not_found) return {};
  return " (it is a link, and " + at.string() + ", which it leads to, is gone: the device was unplugged, or came "
         "back under another name)";
}

class TPosixSerialPort final : public TSerialPort {
 public:
  explicit TPosixSerialPort(TModemLinesCall call) : ModemCall(call) {}
  ~TPosixSerialPort() override { Close(); }

  // The port by the name given, with the configuration's line settings,
  // its locks and exclusive use: at the first open and at each reopening.
  bool OpenPort() override {
    const std::string& name = Config().Port.Device;
    const int32_t baud = Config().Baud;
    const bool cts = Config().Cts;
    const speed_t speed = BaudConstant(baud);
    if (speed == 0) return Fail("unsupported baud rate", EINVAL);
    // A program that keeps the port by a UUCP lock file is left alone.
    if (!Lock.Take(name, UucpLockFolders(), Error)) return false;
    Fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY: another program holds the port exclusively (TIOCEXCL).
    if (Fd < 0) return FailOpen(errno);
    if (!isatty(Fd)) return Fail("not a serial port", ENOTTY);
    // Exclusive use: the advisory lock other serial programs take and honour
    // refuses a second opener (TIOCEXCL alone does not stop a privileged
    // one). Where locks are not supported at all the port is used unlocked.
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return Fail("in use by another program", errno);
    ioctl(Fd, TIOCEXCL);
    termios tio {};
    if (tcgetattr(Fd, &tio) != 0) return Fail("cannot read the port settings", errno);
    cfmakeraw(&tio);  // no translation: ETX, NAK, XON and XOFF are protocol bytes
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (cts) tio.c_cflag |= CRTSCTS;
    tio.c_cflag |= HUPCL;  // the lines fall when the port is given back
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return Fail("bad baud rate", errno);
    if (tcsetattr(Fd, TCSANOW, &tio) != 0) return Fail("cannot set the port settings", errno);
    // After the settings, never before: a driver raises the lines again when
    // the speed leaves B0 or the flow control changes.
    std::string reason;
    if (!LowerModemLines(Fd, cts, ModemCall, reason)) {
      Error = reason;
      Close();
      return false;
    }
    RequestLowLatency(Fd);
    Received.Clear();
    NoteDevice();
    return true;
  }

  // The exclusive-use flag belongs to the terminal, not to this
  // descriptor: left on, it would refuse the next program that is not root
  // while anything else (a relay, an emulator) keeps the terminal open.
  void Close() override {
    if (Fd >= 0) {
      ioctl(Fd, TIOCNXCL);
      ::close(Fd);
    }
    Fd = -1;
    Received.Clear();
    Lock.Release();
  }

  std::string OpenWarning() const override { return Lock.Unlocked(); }

  bool IsOpen() const override { return Fd >= 0; }
  intptr_t Handle() const override { return Fd; }

  bool Write(const uint8_t* data, std::size_t len) override {
    if (Fd < 0) return false;
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(Fd, data + done, len - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const int err = n < 0 ? errno : 0;
      if (err == EINTR) continue;
      // The port is non-blocking: wait for room, within the write time-out.
      if (err == EAGAIN && WaitFor(POLLOUT, WriteTimeoutMs(len - done))) continue;
      NoteFailure(err == EAGAIN ? 0 : err);
      return false;
    }
    return true;
  }

  int Read(uint8_t* data, int len) override {
    if (Fd < 0) return -1;
    return Received.Read(data, len, [this](uint8_t* buffer, int size) -> int {
      if (!WaitFor(POLLIN, ReadTimeoutMs())) {
        if (PollFailed) NoteFailure(0);
        return PollFailed ? -1 : 0;
      }
      ssize_t n = 0;
      do n = ::read(Fd, buffer, static_cast<std::size_t>(size));
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno == EAGAIN) return 0;
      if (n < 0) NoteFailure(errno);
      return n < 0 ? -1 : static_cast<int>(n);
    });
  }

  int Waiting() override {
    if (Fd < 0) return -1;
    int queued = 0;
    if (ioctl(Fd, FIONREAD, &queued) != 0) return -1;
    return queued + static_cast<int>(Received.Held());
  }

 private:
  // Which device the open descriptor is, to tell whether the name given
  // still leads to it.
  void NoteDevice() {
    struct stat st {};
    OpenedDevice = ::fstat(Fd, &st) == 0 ? st.st_rdev : 0;
  }

  // A failed send or read: the failures a removed device gives (EIO, ENXIO,
  // ENODEV, a hang-up), or a name that no longer leads to the device open,
  // mean the device went away. err is the call's error number, 0 after a
  // failed wait.
  void NoteFailure(int err) {
    if (WentAway()) return;
    if (err == EIO || err == ENXIO || err == ENODEV) {
      NoteWentAway(std::string("the port went away (") + std::strerror(err) + ")");
      return;
    }
    if (err == 0 && PollFailed) {
      NoteWentAway("the port went away (it hung up)");
      return;
    }
    const std::string& name = Config().Port.Device;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
      NoteWentAway("the port went away (" + name + ": " + std::strerror(errno) + ")");
    } else if (OpenedDevice != 0 && st.st_rdev != OpenedDevice) {
      NoteWentAway("the port went away (" + name + " now leads to another device)");
    }
  }

  bool Fail(const char* what, int err) {
    Error = std::string(what) + ": " + std::strerror(err);
    Close();
    return false;
  }

  bool FailOpen(int err) {
    Fail(err == EBUSY ? "in use by another program" : "cannot open", err);
    if (err == ENOENT) Error += GoneLinkTarget(Config().Port.Device);
    return false;
  }

  // True when the descriptor is ready for events within timeoutMs. A signal
  // (the operator's interruption) does not end the wait: it goes on for the
  // rest of its time.
  bool WaitFor(short events, int timeoutMs) {
    PollFailed = false;
    pollfd p {Fd, events, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (true) {
      const int r = ::poll(&p, 1, MsUntil(end));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (r > 0 && (p.revents & (POLLERR | POLLNVAL)))) {
        PollFailed = true;
        return false;
      }
      // POLLHUP with nothing to read: the other end is gone, a read error.
      if (r > 0 && !(p.revents & events) && (p.revents & POLLHUP)) {
        PollFailed = true;
        return false;
      }
      return r > 0;
    }
  }

  TModemLinesCall ModemCall;
  dev_t OpenedDevice = 0;
  TUucpLock Lock;
  int Fd = -1;
  bool PollFailed = false;
  TReadBuffer<256> Received;
};

}  // namespace

int ModemLinesIoctl(int fd, unsigned long request, int* bits) { return ioctl(fd, request, bits) == 0 ? 0 : errno; }

bool LowerModemLines(int fd, bool cts, TModemLinesCall call, std::string& reason) {
  int lines = cts ? TIOCM_DTR : TIOCM_DTR | TIOCM_RTS;
  const int err = call(fd, TIOCMBIC, &lines);
  if (err == 0 || err == ENOTTY || err == EINVAL) return true;
  reason = std::string(cts ? "cannot lower DTR: " : "cannot lower DTR and RTS: ") + std::strerror(err);
  return false;
}

std::unique_ptr<TTransport> CreatePosixSerialPort(TModemLinesCall call) {
  return std::make_unique<TPosixSerialPort>(call);
}

std::unique_ptr<TTransport> CreateSerialPort() { return CreatePosixSerialPort(ModemLinesIoctl); }
