// The report: one line of JSON a run, for each way a run ends, named by
// the setting or the environment, and a report file that cannot be
// written is only a warning.
#include <signal.h>

#include <filesystem>

#include "Sha256.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class Report : public ToolTest {};

// How a run ends, and what its line says about it.
struct OutcomeRow {
  const char* name;
  const char* mode;
  const char* baud;
  std::vector<regemu::Fault> faults;
  std::vector<SignalWhen> signals;
  const char* outcome;
  int exitStatus;
  bool framSizeKnown;
};

TEST_F(Report, ALineForEachWayARunEnds) {
  using K = regemu::FaultKind;
  const OutcomeRow rows[] = {
      {"read_done", "R", "115200", {}, {}, "done", 0, true},
      {"write_done", "W", "115200", {}, {}, "done", 0, true},
      {"write_refused_by_device", "W", "115200", {{.kind = K::Error, .command = 0x97, .occurrence = 11, .code = 3}},
       {}, "failed", 1, true},
      {"read_interrupted", "R", "115200", {}, {{.output = "\rReaded 1024 bytes of 32768 ", .signal = SIGINT}},
       "interrupted", 130, true},
      {"baud_refused", "R", "4800", {}, {}, "refused", 1, false},
      {"mode_refused", "X", "115200", {}, {}, "refused", 1, false},
  };
  std::size_t line = 0;
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Start(600);
    for (const regemu::Fault& f : row.faults) Dev->AddFault(f);
    // The images a restore writes: the backup just taken elsewhere.
    ASSERT_TRUE(WriteFile(Dir.File("wn.bin"), std::string(4096, 'n')));
    ASSERT_TRUE(WriteFile(Dir.File("wf.bin"), std::string(32768, 'f')));
    const bool write = std::string(row.mode) == "W";
    const std::string nvr = Dir.File(write ? "wn.bin" : "n.bin"), fram = Dir.File(write ? "wf.bin" : "f.bin");
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\nUndo = no\n");
    const ProcessResult r = RunProcess({MEMXFR_BINARY, Port, row.baud, row.mode, nvr, fram},
                                       {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()},
                                       std::chrono::seconds(60), row.signals);
    ExitCodes.push_back(r.exitCode);
    EXPECT_EQ(r.exitCode, row.exitStatus) << r.err;
    const std::vector<json::Value> lines = ReportLines();
    ASSERT_EQ(lines.size(), line + 1);
    const json::Value& l = lines[line++];
    EXPECT_EQ(l["outcome"].text, row.outcome);
    EXPECT_EQ(l["exit_status"].number, row.exitStatus);
    EXPECT_EQ(l["mode"].text, row.mode);
    EXPECT_EQ(l["port"].text, Port);
    EXPECT_EQ(l["fram_size"].IsNull(), !row.framSizeKnown);
    if (row.framSizeKnown) {
      EXPECT_EQ(l["fram_size"].number, 32768);
    }
    // The reason is one line, and only a run that did not finish has one.
    EXPECT_EQ(l["reason"].IsNull(), row.exitStatus == 0) << l["reason"].text;
    EXPECT_EQ(l["reason"].text.find('\n'), std::string::npos);
    EXPECT_EQ(l["version"].kind, json::Value::Kind::String);
    EXPECT_LE(l["start"].text, l["end"].text);
    EXPECT_GE(l["duration_s"].number, 0);
    const json::Value& counts = l["counts"];
    for (const char* key : {"commands", "attempts_repeated", "replies_spoiled", "chunks_confirmed", "chunks_written",
                            "chunks_skipped_equal", "reconnections"}) {
      EXPECT_EQ(counts[key].kind, json::Value::Kind::Number) << key;
    }
    if (std::string(row.outcome) == "done") {
      // The images as the run moved them, by the file's own digest.
      EXPECT_EQ(l["images"]["nvr"]["path"].text, nvr);
      EXPECT_EQ(l["images"]["nvr"]["sha256"].text, Sha256Of(ReadFile(nvr)));
      EXPECT_EQ(l["images"]["fram"]["size"].number, 32768);
      EXPECT_EQ(l["images"]["fram"]["sha256"].text, Sha256Of(ReadFile(fram)));
      EXPECT_EQ(counts["commands"].number, 1 + 64 + 512);
      EXPECT_EQ(counts["chunks_written"].number, write ? 64 + 512 : 0);
    }
    // A restore that stopped says what the device holds; nothing else does.
    EXPECT_EQ(l["device_state"].IsNull(), std::string(row.name) != "write_refused_by_device");
    if (!l["device_state"].IsNull()) {
      EXPECT_NE(l["device_state"].text.find("NVR restored up to byte 640 of 4096"), std::string::npos)
          << l["device_state"].text;
    }
    Srv->Stop();
  }
}

// Report = FILE names the file when the environment does not; the
// environment's file wins when both do, as it is set for one script's runs.
TEST_F(Report, TheSettingNamesTheFileAndTheEnvironmentWins) {
  Start(600);
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\nReport = " + Dir.File("by-setting.jsonl") + "\n");
  const std::vector<std::string> args {MEMXFR_BINARY, Port, "115200", "R", Dir.File("n.bin"), Dir.File("f.bin")};
  ProcessResult r = RunProcess(args, {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT="});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunProcess(args, {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
  ExitCodes.push_back(r.exitCode);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string bySetting = ReadFile(Dir.File("by-setting.jsonl"));
  ASSERT_EQ(std::count(bySetting.begin(), bySetting.end(), '\n'), 1) << bySetting;
  const auto line = json::Parse(bySetting.substr(0, bySetting.size() - 1));
  ASSERT_TRUE(line) << bySetting;
  EXPECT_EQ((*line)["outcome"].text, "done");
  EXPECT_EQ(ReportLines().size(), 1u);
}

// A report file that cannot be written is a warning; the run's outcome
// and its standard output stay as they are.
TEST_F(Report, AnUnwritableReportFileIsAWarning) {
  Start(600);
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const std::string missing = Dir.File("no-such-folder/runs.jsonl");
  const ProcessResult r =
      RunProcess({MEMXFR_BINARY, Port, "115200", "R", Dir.File("n.bin"), Dir.File("f.bin")},
                 {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + missing});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_NE(r.err.find("Warning: the report file " + missing + " cannot be written: No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Dir.File("no-such-folder")));
}

}  // namespace
