// The transport seam: what the exchange needs from any line (serial port,
// UDP, TCP), one implementation file per transport per platform behind it,
// and in-memory stand-ins in the tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Deadline.h"
#include "LinkConfig.h"

// The pause between attempts at a line that ended (a connection, a serial
// port whose device went away) starts short, for a server restarted or an
// adapter back at once, and doubles up to a second, so that one that takes
// a while is neither hammered nor missed for long.
inline constexpr std::chrono::milliseconds kFirstReopenPause {50};
inline constexpr std::chrono::milliseconds kLongestReopenPause {1000};

// How a block write (SendBuffer's form) ended.
enum class TBlockWrite {
  Sent,
  Failed,
  Abandoned,  // stopped part-way through its pieces: the link logs nothing then
};

class TTransport {
 public:
  virtual ~TTransport() = default;

  // Opens and configures the line with its part of the configuration (the
  // port, the baud rate, the read time-out; a connection's reconnection
  // budget and stop check); false with ErrorText() on failure. The line's
  // own waits (the answers while opening, the pauses between connection
  // attempts) are measured on clock.
  virtual bool Open(const TLinkConfig& config, TClock& clock) = 0;
  // May be repeated. A closed line may still serve bytes it had received.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The system's handle of the line, -1 when there is none.
  virtual intptr_t Handle() const = 0;

  // Sends all bytes as one write (one datagram); true when all went out.
  virtual bool Write(const uint8_t* data, std::size_t len) = 0;
  // SendBuffer's form: a datagram line splits it into pieces; nothing to
  // send succeeds on the others.
  virtual TBlockWrite WriteBlock(const uint8_t* data, std::size_t len) {
    if (len == 0) return TBlockWrite::Sent;
    return Write(data, len) ? TBlockWrite::Sent : TBlockWrite::Failed;
  }

  // Up to len bytes: what the last read fetched and is not yet handed out,
  // otherwise what one read within the read time-out brings. The count,
  // 0 when nothing arrived within the read time-out, -1 on a line error.
  virtual int Read(uint8_t* data, int len) = 0;
  int ReadByte(uint8_t& byte) { return Read(&byte, 1); }

  // Received bytes the exchange drains and discards before a request, or
  // -1 when the line cannot say. Datagram and stream lines say -1: what a
  // datagram or segment held beyond one answer serves the next answer.
  virtual int Waiting() = 0;

  // The longest a read waits for its first byte, in milliseconds: all the
  // exchange asks of a line's time. How long a write may take is the
  // line's own business.
  virtual void SetReadTimeout(int32_t ms) = 0;

  // After a failed send or read: a line whose connection ended makes it
  // again here (TCP, RFC 2217), and a serial port whose device went away
  // (an adapter off the bus) is opened again by its name, within the
  // configuration's ReconnectTimeout and until its stop check says stop;
  // true when the line works again. The others have nothing to mend.
  virtual bool Reconnect() { return false; }

  // How the last send or read failed, for the operator ("the server closed
  // the connection"); empty when the line has nothing to add to the
  // exchange's own code.
  virtual std::string Trouble() const { return {}; }
  // The peer ended the connection (a stream line).
  virtual bool PeerClosed() const { return false; }

  // Why the last Open failed, in the operating system's words.
  virtual std::string ErrorText() const = 0;

  // What the operator should know about a line that opened with less than
  // it asked for (a remote port left at other settings); empty otherwise.
  virtual std::string OpenWarning() const { return {}; }

  // How long, in ms, the bytes of a frame may stop on this line before the
  // frame counts as over (see ::FrameGapMs): a serial line's, unless the
  // line says otherwise; a network line's bytes come in bursts.
  virtual int32_t FrameGapMs(int32_t baud, int32_t readMs) const;
};

// "One read of what is waiting, then serve bytes": a line fills it with one
// system call and the exchange takes bytes from it, so that an answer costs
// a few system calls, not one per byte. Size is the largest single read.
template <std::size_t Size>
class TReadBuffer {
 public:
  // Serves up to len bytes; when empty, first calls fill(buffer, Size),
  // which returns the count read, 0 for nothing, or -1 on error.
  template <class Fill>
  int Read(uint8_t* data, int len, Fill&& fill) {
    if (len <= 0) return 0;
    if (Pos == Count) {
      Pos = Count = 0;
      const int n = fill(Bytes, static_cast<int>(Size));
      if (n <= 0) return n;
      Count = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(static_cast<std::size_t>(len), Count - Pos);
    std::memcpy(data, Bytes + Pos, take);
    Pos += take;
    return static_cast<int>(take);
  }
  std::size_t Held() const { return Count - Pos; }
  void Clear() { Pos = Count = 0; }

 private:
  uint8_t Bytes[Size] {};
  std::size_t Count = 0;
  std::size_t Pos = 0;
};

// The reason for a connection the server closed, quoting the first line of
// text among the bytes it sent last (ser2net says why it gives up), printable
// characters only.
std::string PeerClosedText(const std::string& heard);
// Keeps the last bytes received for PeerClosedText, at most a short line's worth.
void KeepHeard(std::string& heard, const uint8_t* data, int len);
