// The host side for the emulator tests: request frames built here by hand
// from the frame layout, and a raw byte channel to the emulator.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

inline const char STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06, NAK = 0x15, FS = 0x1C;

inline std::string Hex(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

inline unsigned XorOf(const std::string& s) {
  unsigned x = 0;
  for (unsigned char c : s) x ^= c;
  return x;
}

inline std::string Request(unsigned id, unsigned code, const std::vector<std::string>& params,
                           const std::string& password = "KVTA") {
  std::string body = password + static_cast<char>(id) + Hex(code);
  for (const auto& p : params) body += p + FS;
  body += ETX;
  return STX + body + Hex(XorOf(body));
}

struct Reply {
  std::string prefix;  // bytes before STX
  unsigned id = 0, code = 0, err = 0;
  std::vector<std::string> fields;
  std::string check;  // the two check characters as received
  bool checkOk = false;
  std::string raw;    // STX .. check characters
};

// Parses the first frame in `bytes` (which must hold a complete one).
inline std::optional<Reply> ParseReply(const std::string& bytes) {
  auto s = bytes.find(STX);
  if (s == std::string::npos) return std::nullopt;
  auto e = bytes.find(ETX, s);
  if (e == std::string::npos || e + 2 >= bytes.size() || e - s < 6) return std::nullopt;
  Reply r;
  r.prefix = bytes.substr(0, s);
  r.raw = bytes.substr(s, e + 3 - s);
  std::string body = bytes.substr(s + 1, e - s);  // through ETX
  r.check = bytes.substr(e + 1, 2);
  r.checkOk = r.check == Hex(XorOf(body));
  r.id = static_cast<unsigned char>(body[0]);
  r.code = static_cast<unsigned>(std::stoul(body.substr(1, 2), nullptr, 16));
  r.err = static_cast<unsigned>(std::stoul(body.substr(3, 2), nullptr, 16));
  std::string data = body.substr(5, body.size() - 6);
  while (!data.empty()) {
    auto fs = data.find(FS);
    r.fields.push_back(data.substr(0, fs));
    data = fs == std::string::npos ? "" : data.substr(fs + 1);
  }
  return r;
}

inline bool HasCompleteFrame(const std::string& b) {
  auto s = b.find(STX);
  if (s == std::string::npos) return false;
  auto e = b.find(ETX, s);
  return e != std::string::npos && e + 2 < b.size();
}

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A byte channel to the device: a pty slave opened like a serial port, a TCP
// connection or a connected UDP socket.
class Channel {
 public:
  static Channel Pty(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("open " + path);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return Channel(fd, false);
  }
  static Channel Net(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
      throw std::runtime_error("connect");
    return Channel(fd, type == SOCK_DGRAM);
  }
  Channel(Channel&& o) noexcept : fd_(o.fd_), dgram_(o.dgram_) { o.fd_ = -1; }
  Channel& operator=(Channel&&) = delete;
  ~Channel() {
    if (fd_ >= 0) close(fd_);
  }

  void Send(const std::string& b) const {
    if (write(fd_, b.data(), b.size()) != static_cast<ssize_t>(b.size())) throw std::runtime_error("write");
  }

  // Reads one chunk (one datagram on UDP) within `wait`; "" on time-out;
  // sets *closed when a stream peer has closed.
  std::string ReadChunk(Ms wait, bool* closed = nullptr) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "";
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (closed) *closed = true;
      return "";
    }
    return std::string(buf, static_cast<size_t>(n));
  }

  // Everything that arrives until the line has been quiet for `quiet`.
  std::string ReadQuiet(Ms quiet = Ms(150)) const {
    std::string all;
    for (std::string c; !(c = ReadChunk(quiet)).empty();) all += c;
    return all;
  }

  // Reads until a complete frame has arrived or `limit` passes; returns all bytes.
  std::string ReadFrame(Ms limit = Ms(2000)) const {
    std::string all;
    auto end = Clock::now() + limit;
    while (!HasCompleteFrame(all)) {
      auto left = std::chrono::duration_cast<Ms>(end - Clock::now());
      if (left.count() <= 0) break;
      all += ReadChunk(left);
    }
    return all;
  }

  // Reads until n bytes have arrived or `limit` passes; returns all bytes.
  std::string ReadBytes(size_t n, Ms limit = Ms(2000)) const {
    std::string all;
    auto end = Clock::now() + limit;
    while (all.size() < n) {
      auto left = std::chrono::duration_cast<Ms>(end - Clock::now());
      if (left.count() <= 0) break;
      all += ReadChunk(left);
    }
    return all;
  }

  // Request in, parsed reply out (fails the caller's expectations via nullopt).
  std::optional<Reply> Exchange(const std::string& request, Ms limit = Ms(2000)) const {
    Send(request);
    return ParseReply(ReadFrame(limit));
  }

  int fd() const { return fd_; }

 private:
  Channel(int fd, bool dgram) : fd_(fd), dgram_(dgram) {}
  int fd_;
  bool dgram_;
};

}  // namespace host
