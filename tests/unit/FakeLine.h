// An in-memory serial line for exchange tests: the test scripts what the
// "device" sends and where it stays silent, and reads what the host wrote.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Regist.h"
#include "SerialPort.h"

struct FakeLine {
  // Bytes already waiting before the next request (seen by Waiting()).
  std::string Stale;
  // What the device sends, in order: a byte string, or a silence (one
  // read that returns nothing) written as an empty string.
  std::deque<std::string> Script;
  // Everything the host wrote, one entry per write.
  std::vector<std::string> Written;
  bool FailWrites = false;
  bool FailReads = false;
  // Called before each read; lets a test act in the middle of an exchange.
  std::function<void()> OnRead;
  int Silences = 0;  // silent reads served

  void Say(const std::string& bytes) { Script.push_back(bytes); }
  void Silence(int times = 1) {
    for (int i = 0; i < times; ++i) Script.push_back("");
  }
  std::string AllWritten() const {
    std::string s;
    for (const auto& w : Written) s += w;
    return s;
  }
  int CountWritten(char c) const {
    int n = 0;
    for (const auto& w : Written) n += w == std::string(1, c);
    return n;
  }
};

class FakePort final : public TSerialPort {
 public:
  explicit FakePort(std::shared_ptr<FakeLine> line) : Line(std::move(line)) {}
  bool Open(const std::string& name, int32_t, bool, int32_t) override {
    Opened = name != "missing";
    return Opened;
  }
  void Close() override { Opened = false; }
  bool IsOpen() const override { return Opened; }
  bool Write(const uint8_t* data, std::size_t len) override {
    Line->Written.emplace_back(reinterpret_cast<const char*>(data), len);
    return !Line->FailWrites;
  }
  int ReadByte(uint8_t& byte) override {
    if (Line->OnRead) Line->OnRead();
    if (Line->FailReads) return -1;
    if (!Line->Stale.empty()) {
      byte = static_cast<uint8_t>(Line->Stale[0]);
      Line->Stale.erase(0, 1);
      return 1;
    }
    if (Line->Script.empty() || Line->Script.front().empty()) {
      if (!Line->Script.empty()) Line->Script.pop_front();
      ++Line->Silences;
      return 0;
    }
    std::string& next = Line->Script.front();
    byte = static_cast<uint8_t>(next[0]);
    next.erase(0, 1);
    if (next.empty()) Line->Script.pop_front();
    return 1;
  }
  int Waiting() override { return static_cast<int>(Line->Stale.size()); }
  void SetTimeouts(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  std::string ErrorText() const override { return "no such port"; }

 private:
  std::shared_ptr<FakeLine> Line;
  bool Opened = false;
};

// A reply frame built by hand from the frame format, independent of the
// link's own frame code.
inline std::string ReplyFrame(char id, const std::string& code, const std::string& err,
                              const std::vector<std::string>& fields, bool lowerCheck = false) {
  std::string body;
  body += id;
  body += code + err;
  for (const auto& f : fields) body += f + '\x1C';
  body += '\x03';
  unsigned x = 0;
  for (unsigned char c : body) x ^= c;
  char bcc[3];
  std::snprintf(bcc, sizeof bcc, lowerCheck ? "%02x" : "%02X", x);
  return "\x02" + body + bcc;
}

// One request frame as the device sees it.
struct SeenRequest {
  std::string Password;
  char Id = 0;
  std::string Code;
  std::vector<std::string> Params;
};

inline bool ParseRequest(const std::string& frame, SeenRequest& out, std::size_t pwLen = 4) {
  if (frame.size() < pwLen + 7 || frame[0] != '\x02') return false;
  const std::size_t etx = frame.find('\x03');
  if (etx == std::string::npos || etx + 3 != frame.size()) return false;
  out.Password = frame.substr(1, pwLen);
  out.Id = frame[1 + pwLen];
  out.Code = frame.substr(2 + pwLen, 2);
  out.Params.clear();
  std::string data = frame.substr(4 + pwLen, etx - 4 - pwLen);
  while (!data.empty()) {
    const std::size_t fs = data.find('\x1C');
    if (fs == std::string::npos) return false;  // every parameter ends with FS
    out.Params.push_back(data.substr(0, fs));
    data.erase(0, fs + 1);
  }
  return true;
}

// The requests among everything the host wrote (control bytes left out).
inline std::vector<SeenRequest> Requests(const FakeLine& line) {
  std::vector<SeenRequest> out;
  for (const auto& w : line.Written) {
    SeenRequest r;
    if (ParseRequest(w, r)) out.push_back(r);
  }
  return out;
}
