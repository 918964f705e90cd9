// An in-memory line for exchange tests: it stands in for any transport
// (serial, UDP, TCP). The test scripts what the "device" sends and where it
// stays silent, and reads what the host wrote. Time is a fake clock that
// the line moves on: by the wire time of each byte it delivers and by a
// whole read time-out for each silence, so no test waits on the real clock.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Deadline.h"
#include "FrameCodec.h"
#include "PortConfig.h"
#include "Protocol.h"
#include "Regist.h"
#include "Transport.h"

// A clock that moves only when told to.
class TFakeClock final : public TClock {
 public:
  TimePoint Now() override { return T; }
  void Pause(Duration span) override { T += span; }
  Duration Elapsed() const { return T - TimePoint {}; }

 private:
  TimePoint T {};
};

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
  int Reconnects = 0;  // calls of Reconnect: after failed sends and reads
  bool ReconnectMends = false;  // Reconnect makes a new connection
  std::string Trouble;          // what the line says about a failed send or read
  // The frame gap the line answers with, in ms; below 0, a serial or a
  // network line's own (FrameGapMs).
  int32_t GapMs = -1;

  TFakeClock Clock;
  // Set when a line opens: the read time-out it was given, and the time a
  // byte takes at its baud rate (10 bits a byte; a network line's bytes
  // come in bursts, taken here as 10 microseconds each).
  TClock::Duration ReadTimeout = std::chrono::milliseconds(kDefaultReadTO);
  TClock::Duration ByteTime = std::chrono::microseconds(10);
  // The kinds of line the link asked for, and what it opened the last with.
  std::vector<std::string> Made;  // scheme names
  TLinkConfig OpenedWith;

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

class FakePort final : public TTransport {
 public:
  // network: the line stands in for a network line, and answers for its
  // frame gap as one does.
  explicit FakePort(std::shared_ptr<FakeLine> line, bool network = false) : Line(std::move(line)), Network(network) {}
  bool Open(const TLinkConfig& config, TClock&) override {
    Line->OpenedWith = config;
    Line->ReadTimeout = std::chrono::milliseconds(config.ReadTO);
    if (config.Baud > 0) Line->ByteTime = std::chrono::duration_cast<TClock::Duration>(std::chrono::seconds(10)) / config.Baud;
    // A port named "missing" is not there (Windows opens it as "\\.\missing"),
    // nor a host of that name.
    Opened = config.Port.Device.find("missing") == std::string::npos &&
             config.Port.Address.find("missing") == std::string::npos;
    return Opened;
  }
  void Close() override { Opened = false; }
  bool IsOpen() const override { return Opened; }
  intptr_t Handle() const override { return Opened ? 3 : -1; }
  // A closed line takes nothing.
  bool Write(const uint8_t* data, std::size_t len) override {
    if (!Opened) return false;
    Line->Written.emplace_back(reinterpret_cast<const char*>(data), len);
    return !Line->FailWrites;
  }
  int Read(uint8_t* data, int len) override {
    if (len <= 0) return 0;
    if (Line->OnRead) Line->OnRead();
    if (Line->FailReads) return -1;
    if (!Line->Stale.empty()) {
      data[0] = static_cast<uint8_t>(Line->Stale[0]);
      Line->Stale.erase(0, 1);
      return 1;
    }
    if (Line->Script.empty() || Line->Script.front().empty()) {
      if (!Line->Script.empty()) Line->Script.pop_front();
      ++Line->Silences;
      // Nothing comes: the read waits until its time-out ends.
      const TDeadline readEnds(Line->Clock, Line->ReadTimeout);
      Line->Clock.Pause(readEnds.Left());
      return 0;
    }
    std::string& next = Line->Script.front();
    data[0] = static_cast<uint8_t>(next[0]);
    next.erase(0, 1);
    if (next.empty()) Line->Script.pop_front();
    Line->Clock.Pause(Line->ByteTime);
    return 1;
  }
  int Waiting() override { return static_cast<int>(Line->Stale.size()); }
  void SetReadTimeout(int32_t ms) override {
    Line->ReadTimeout = std::chrono::milliseconds(ms);
  }
  bool Reconnect() override {
    ++Line->Reconnects;
    return Line->ReconnectMends;
  }
  std::string Trouble() const override { return Line->Trouble; }
  std::string ErrorText() const override { return "no such port"; }
  int32_t FrameGapMs(int32_t baud, int32_t readMs) const override {
    return Line->GapMs >= 0 ? Line->GapMs : ::FrameGapMs(baud, Network, readMs);
  }

 private:
  std::shared_ptr<FakeLine> Line;
  bool Network = false;
  bool Opened = false;
};

// What a link hands out as its lines: fake ones over this line, whatever
// the kind.
inline TTransportFactory FakeLines(std::shared_ptr<FakeLine> line) {
  return [line](const TScheme& scheme) {
    line->Made.push_back(scheme.Name);
    return std::make_unique<FakePort>(line, scheme.Network);
  };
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
