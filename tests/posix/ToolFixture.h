// Runs the built memxfr against an in-process emulator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Json.h"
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

// The names in folder that start with prefix, sorted.
inline std::vector<std::string> FilesStarting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
    CheckReportLines();
  }

  // Runs the tool; settings are INI lines (short time-outs keep tests fast).
  // Every run appends its report line to the fixture's own report file,
  // which TearDown reads back.
  ProcessResult RunTool(const std::string& mode, const std::string& nvr, const std::string& fram,
                        const std::string& settings = "", const std::vector<SignalWhen>& signals = {}) {
    const std::string ini = Dir.File("memxfr.ini");
    // A short read time-out keeps tests fast, unless the test gives its own.
    const bool ownReadTimeout = settings.find("ReadTimeout") != std::string::npos;
    WriteFile(ini, (ownReadTimeout ? "" : "ReadTimeout = 100\n") + settings);
    ProcessResult r = RunProcess({MEMXFR_BINARY, Port, "115200", mode, nvr, fram},
                                 {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()},
                                 std::chrono::seconds(120), signals);
    ExitCodes.push_back(r.exitCode);
    return r;
  }

  // For a test whose request counts are the point, so that a request sent
  // again only because the machine was slow cannot add to them: the size
  // query's answer starts 300 ms late, which teaches the tool that this
  // device may take that long to start an answer (on a noisy line it asks
  // after a silence once it outlasts twice that), and the read time-out
  // (the settings line returned) is a second. A resend then needs the
  // emulator held up for over a second, not a fifth of one.
  std::string CountsStandLoad() {
    Dev->AddFault({.kind = regemu::FaultKind::Late, .command = 0x02, .occurrence = 1, .count = 1, .code = 300});
    return "ReadTimeout = 1000\n";
  }

  std::string ReportFile() const { return ReportDir.File("runs.jsonl"); }

  // The report lines of this test's runs so far, parsed.
  std::vector<json::Value> ReportLines() const {
    std::vector<json::Value> lines;
    const std::string text = ReadFile(ReportFile());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "the report's last line has no line end";
        break;
      }
      const auto value = json::Parse(text.substr(start, end - start));
      if (value) {
        lines.push_back(*value);
      } else {
        ADD_FAILURE() << "not a line of JSON: " << text.substr(start, end - start);
      }
      start = end + 1;
    }
    return lines;
  }

  // One line a run, each an object that says how the run ended as the
  // process did.
  void CheckReportLines() const {
    const std::vector<json::Value> lines = ReportLines();
    ASSERT_EQ(lines.size(), ExitCodes.size()) << ReadFile(ReportFile());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const json::Value& line = lines[i];
      ASSERT_EQ(line.kind, json::Value::Kind::Object);
      ASSERT_EQ(line["exit_status"].kind, json::Value::Kind::Number);
      ASSERT_EQ(line["outcome"].kind, json::Value::Kind::String);
      ASSERT_EQ(line["mode"].kind, json::Value::Kind::String);
      if (ExitCodes[i] >= 0) {
        EXPECT_EQ(line["exit_status"].number, ExitCodes[i]);
      }
      EXPECT_EQ(line["outcome"].text == "done", line["exit_status"].number == 0) << line["outcome"].text;
    }
  }

  std::vector<regemu::TraceEntry> Requests(uint8_t command) const {
    std::vector<regemu::TraceEntry> out;
    for (const auto& e : Dev->Trace()) {
      if (e.command == command) out.push_back(e);
    }
    return out;
  }

  TempDir Dir;
  TempDir ReportDir;
  std::vector<int> ExitCodes;  // of the runs RunTool made, in order
  std::unique_ptr<regemu::Device> Dev;
  std::unique_ptr<regemu::Server> Srv;
  std::string Port;
};
