// Runs the built memxfr against an in-process emulator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "regemu.h"

// The progress lines of one area, as the tool prints them.
inline std::string ProgressText(const char* verb, int size, int upTo = -1) {
  if (upTo < 0) upTo = size;
  std::string s;
  for (int offs = 64; offs <= upTo; offs += 64) {
    s += "\r" + std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size) + " ";
  }
  return s;
}

inline std::string AreaText(const char* title, const char* verb, int size) {
  return std::string(title) + " ...\n" + ProgressText(verb, size) + "\r" + verb + " " + std::to_string(size) +
         " bytes of " + std::to_string(size) + " \n";
}

inline std::string ReadRunText(int framSize) {
  return AreaText("Reading NVR", "Readed", 4096) + AreaText("Reading FRAM", "Readed", framSize) + "Finished.\n";
}

inline std::string WriteRunText(int framSize) {
  return AreaText("Writing NVR", "Writed", 4096) + AreaText("Writing FRAM", "Writed", framSize) + "Finished.\n";
}

// One write request of write mode: the device address and the image bytes.
struct WriteChunk {
  int address;
  std::string data;
};

// The writes of a whole write run, in the order the tool sends them.
inline std::vector<WriteChunk> ImageWrites(const std::string& nvrImage, const std::string& framImage, int framSize) {
  std::vector<WriteChunk> writes;
  for (int k = 0; k < 4096; k += 64) writes.push_back({regemu::kNvrBase + k, nvrImage.substr(k, 64)});
  for (int k = 0; k < framSize; k += 64) writes.push_back({k, framImage.substr(static_cast<std::size_t>(k), 64)});
  return writes;
}

// The device after the first `applied` writes: FRAM takes every address it
// covers, so NVR writes land in NVR only above a 32 KiB FRAM.
inline void ApplyWrites(const std::vector<WriteChunk>& writes, std::size_t applied, std::string& nvr,
                        std::string& fram) {
  for (std::size_t i = 0; i < applied; ++i) {
    const WriteChunk& c = writes[i];
    const bool toNvr = fram.size() == 32768 && c.address >= regemu::kNvrBase;
    std::string& area = toNvr ? nvr : fram;
    area.replace(static_cast<std::size_t>(toNvr ? c.address - regemu::kNvrBase : c.address), c.data.size(), c.data);
  }
}

// Bytes as the tool writes them into a request: upper-case hex pairs.
inline std::string UpperHex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string h;
  for (const char c : bytes) h += std::string{kHex[(c >> 4) & 15], kHex[c & 15]};
  return h;
}

inline std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class ToolTest : public ::testing::Test {
 public:
  enum class Via { Pty, Tcp, Udp };  // public: test tables name it

 protected:

  void Start(int infoNumber = 599, Via via = Via::Pty, regemu::Options o = {}) {
    o.infoNumber = infoNumber;
    Dev = std::make_unique<regemu::Device>(o);
    switch (via) {
      case Via::Pty:
        Srv = regemu::Server::StartPty(*Dev);
        Port = Srv->SlavePath();
        break;
      case Via::Tcp:
        Srv = regemu::Server::StartTcp(*Dev);
        Port = "tcp://127.0.0.1:" + std::to_string(Srv->Port());
        break;
      case Via::Udp:
        Srv = regemu::Server::StartUdp(*Dev);
        Port = "udp://127.0.0.1:" + std::to_string(Srv->Port());
        break;
    }
  }
  void TearDown() override {
    if (Srv) Srv->Stop();
  }

  // Runs the tool; settings are INI lines (short time-outs keep tests fast).
  ProcessResult RunTool(const std::string& mode, const std::string& nvr, const std::string& fram,
                        const std::string& settings = "") {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n" + settings);
    return RunProcess({MEMXFR_BINARY, Port, "115200", mode, nvr, fram}, {"MEMXFR_SETTINGS=" + ini},
                      std::chrono::seconds(120));
  }

  std::vector<regemu::TraceEntry> Requests(uint8_t command) const {
    std::vector<regemu::TraceEntry> out;
    for (const auto& e : Dev->Trace()) {
      if (e.command == command) out.push_back(e);
    }
    return out;
  }

  TempDir Dir;
  std::unique_ptr<regemu::Device> Dev;
  std::unique_ptr<regemu::Server> Srv;
  std::string Port;
};
