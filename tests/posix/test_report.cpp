// The report: one line of JSON a run, for each way a run ends, named by
// the setting or the environment, and a report file that cannot be
// written is only a warning.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Sha256.h"
#include "SourceFile.h"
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

// The reason is why the run failed, never a notice given on the way: with
// one attempt a chunk, one spoiled reply first brings the noise notice and
// then ends the run.
TEST_F(Report, TheReasonIsTheFailureNotANoticeOnTheWay) {
  Start(600);
  Dev->AddFault({.kind = regemu::FaultKind::BadHex, .command = 0x91, .count = 0, .address = regemu::kNvrBase + 256});
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "ChunkAttempts = 1\n");
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("The line is garbling replies"), std::string::npos) << r.err;
  const json::Value line = ReportLines().back();
  EXPECT_EQ(line["reason"].text.rfind("The read of 64 bytes of NVR at offset 256 gave no usable answer in 1 attempt", 0),
            0u)
      << line["reason"].text;
}

// The advice after the reason reaches the record whole: a network port
// written without its scheme fails as a serial device's name, and the
// record's reason lines carry "Did you mean tcp://..." after the reason.
TEST_F(ToolTest, TheReasonLinesCarryTheAdviceAfterTheReason) {
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const ProcessResult r = RunProcess({MEMXFR_BINARY, "127.0.0.1:4001", "115200", "R", Dir.File("n.bin"),
                                      Dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
  ExitCodes.push_back(r.exitCode);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const json::Value line = ReportLines().back();
  EXPECT_EQ(line["reason"].text, "127.0.0.1:4001: cannot open: No such file or directory");
  const std::vector<json::Value>& lines = line["reason_lines"].items;
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].text, line["reason"].text);
  EXPECT_EQ(lines[1].text.rfind("Did you mean tcp://127.0.0.1:4001?", 0), 0u) << lines[1].text;
  // Standard error's lines from the reason on, as it gave them.
  std::string said;
  for (const json::Value& l : lines) said += l.text + "\n";
  EXPECT_EQ(r.err.substr(r.err.find(lines[0].text)), said);
}

// docs/report.md's jq line that joins each reason's lines, run as written:
// the advice after the reason is in the summary it prints.
TEST_F(ToolTest, TheReportDocsJqExampleOfWholeReasonsRuns) {
  if (std::system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed (scripts/deps.sh installs it)";
  const std::string doc = SourceFile("docs/report.md");
  const std::string head = "jq -r '";
  const std::size_t at = doc.find(head);
  ASSERT_NE(at, std::string::npos) << "no jq -r example in docs/report.md";
  const std::size_t end = doc.find("' runs.jsonl", at);
  ASSERT_NE(end, std::string::npos);
  const std::string filter = doc.substr(at + head.size(), end - at - head.size());
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const ProcessResult failed = RunProcess({MEMXFR_BINARY, "127.0.0.1:4001", "115200", "R", Dir.File("n.bin"),
                                           Dir.File("f.bin")},
                                          {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
  ExitCodes.push_back(failed.exitCode);
  ASSERT_EQ(failed.exitCode, 1);
  const ProcessResult r = RunProcess({"/bin/sh", "-c", "exec jq -r \"$0\" \"$1\"", filter, ReportFile()}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("127.0.0.1:4001\t127.0.0.1:4001: cannot open: No such file or directory | Did you mean "
                        "tcp://127.0.0.1:4001?",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// An image is recorded as the bytes the run used: the area's first bytes
// of a longer file, for a restore that went through and for one that
// failed half-way alike.
TEST_F(Report, AnImageIsRecordedAsTheBytesTheRunUsed) {
  std::string fram(40000, '\0');
  for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i * 7 + (i >> 9));
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, 'n')));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "done");
    Start(600);
    // The 36th FRAM chunk, at every attempt.
    if (fails) Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x97, .count = 0, .code = 3, .address = 35 * 64});
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Undo = no\n");
    EXPECT_EQ(r.exitCode, fails ? 1 : 0) << r.err;
    const json::Value line = ReportLines().back();
    EXPECT_EQ(line["images"]["fram"]["size"].number, 32768);
    EXPECT_EQ(line["images"]["fram"]["sha256"].text, Sha256Of(fram.substr(0, 32768)));
    EXPECT_EQ(line["images"]["nvr"]["size"].number, 4096);
    EXPECT_EQ(line["device_state"].IsNull(), !fails);
    Srv->Stop();
  }
}

// Standard output that cannot be written ends the process with 1: its
// record says so, not what the transfer alone would have.
TEST_F(Report, ARunWhoseOutputIsLostIsRecordedAsTheProcessEnds) {
  Start(600);
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const ProcessResult r = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", MEMXFR_BINARY, Port, "115200",
                                      "R", Dir.File("n.bin"), Dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
  ExitCodes.push_back(r.exitCode);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Standard output could not be written"), std::string::npos) << r.err;
  const json::Value line = ReportLines().back();
  EXPECT_EQ(line["outcome"].text, "failed");
  EXPECT_EQ(line["exit_status"].number, 1);
  EXPECT_EQ(line["reason"].text.rfind("Standard output could not be written", 0), 0u) << line["reason"].text;
}

// A restore stopped while it reads the undo pair (or before, or refused
// for the other model's image) wrote nothing: standard error says what the
// device holds, and so does the record.
TEST_F(Report, ARestoreStoppedBeforeItsFirstWriteRecordsWhatTheDeviceHolds) {
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, 'n')));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), std::string(32768, 'f')));
  ASSERT_TRUE(WriteFile(Dir.File("f64.bin"), std::string(65536, 'f')));
  struct Row {
    const char* name;
    const char* fram;
    std::vector<SignalWhen> signals;
    int exitCode;
    const char* said;
    int info = 600;
  };
  const char* const earlier = "before anything was written: the device holds its earlier memory";
  const Row rows[] = {
      {"sigterm_in_undo_read", "f.bin", {{.output = "Readed 4096 bytes of 4096", .signal = SIGTERM, .onError = true}},
       128 + SIGTERM, earlier},
      {"sighup_in_undo_read", "f.bin", {{.output = "Reading FRAM", .signal = SIGHUP, .onError = true}}, 128 + SIGHUP,
       earlier},
      {"other_model", "f64.bin", {}, 1, "Nothing was written to the device"},
      // A 32 KiB register's FRAM image for a 64 KiB register.
      {"fram_image_short_for_this_register", "f.bin", {}, 1, "65536", 599},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.info);
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File(row.fram), "", row.signals);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_TRUE(Requests(0x97).empty());
    const json::Value line = ReportLines().back();
    EXPECT_EQ(line["device_state"].text, "Nothing was written to the device: it holds its earlier memory") << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    Srv->Stop();
  }
}

// A short write of a line (the disk filling on its last page) is cut back
// off, and a warning says so: the next run's line starts on a line of its
// own.
TEST_F(Report, AShortWriteLeavesNoTornLine) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is not installed";
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), AsString(Dev->Nvr())));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), AsString(Dev->Fram())));
  ASSERT_EQ(RunTool("V", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  const std::string before = ReadFile(ReportFile());
  // Room for 100 more bytes: mode V writes no other file.
  const ProcessResult r = RunProcess({"/usr/bin/env", "prlimit", "--fsize=" + std::to_string(before.size() + 100),
                                      MEMXFR_BINARY, Port, "115200", "V", Dir.File("n.bin"), Dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + Dir.File("memxfr.ini"), "MEMXFR_REPORT=" + ReportFile()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: the report file " + ReportFile() + " cannot be written: only 100 of "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("they were cut off again"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(ReportFile()), before);
  ASSERT_EQ(RunTool("V", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  EXPECT_EQ(ReportLines().size(), 2u);
}

// The version as --version prints it, the caller's label for the register,
// and the folder relative names are taken from.
TEST_F(Report, TheVersionTheLabelAndTheFolder) {
  Start(600);
  const ProcessResult version = RunProcess({MEMXFR_BINARY, "--version"});
  ASSERT_EQ(version.out.rfind("memxfr ", 0), 0u) << version.out;
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  for (const std::string& label : {std::string("kassa-7 \"Зал 2\""), std::string()}) {
    const std::vector<std::string> env {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile(),
                                        "MEMXFR_LABEL=" + label};
    const ProcessResult r =
        RunProcess({MEMXFR_BINARY, Port, "115200", "R", "n.bin", "f.bin"}, env, std::chrono::seconds(60), {}, Dir.Path());
    ExitCodes.push_back(r.exitCode);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json::Value line = ReportLines().back();
    EXPECT_EQ(line["version"].text, version.out.substr(7, version.out.size() - 8));
    EXPECT_EQ(line["label"].IsNull(), label.empty());
    EXPECT_EQ(line["label"].text, label);
    EXPECT_EQ(fs::path(line["cwd"].text), fs::canonical(Dir.Path()));
    EXPECT_EQ(line["images"]["fram"]["path"].text, "f.bin");
    // The machine the run ran on, as the system names it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(line["host"].text, host);
  }
}

// The jq example of docs/report.md, run as written on a record of this
// program's own: it must work on the jq at hand (1.6 included, where a bare
// `label` is a keyword).
TEST_F(ToolTest, TheReportDocsJqExampleRuns) {
  if (std::system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed (scripts/deps.sh installs it)";
  const std::string doc = SourceFile("docs/report.md");
  const std::string head = "jq -c '";
  const std::size_t at = doc.find(head);
  ASSERT_NE(at, std::string::npos) << "no jq example in docs/report.md";
  const std::size_t end = doc.find("' runs.jsonl", at);
  ASSERT_NE(end, std::string::npos);
  const std::string filter = doc.substr(at + head.size(), end - at - head.size());
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const ProcessResult refused = RunProcess({MEMXFR_BINARY, "/dev/null", "9999999", "R", "n.bin", "f.bin"},
                                           {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile(),
                                            "MEMXFR_LABEL=till-07"});
  ExitCodes.push_back(refused.exitCode);
  ASSERT_NE(refused.exitCode, 0);
  // jq found on PATH, as a user runs it.
  const ProcessResult r = RunProcess({"/bin/sh", "-c", "exec jq -c \"$0\" \"$1\"", filter, ReportFile()}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"label\":\"till-07\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"outcome\":\"refused\""), std::string::npos) << r.out;
}

// A second interruption ends the run at once and still leaves its one
// line: interrupted, the process's own exit status, the words it left on
// standard error as the reason, and the run's own fields. (Two signals of
// one kind sent together may merge into one, so the two differ here.)
TEST_F(Report, ASecondInterruptionStillLeavesTheRunsOneLine) {
  Start(600);
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const std::string readAt = "\rReaded 1024 bytes of 32768 ";
  const ProcessResult r = RunProcess({MEMXFR_BINARY, Port, "115200", "R", "n.bin", "f.bin"},
                                     {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile(), "MEMXFR_LABEL=till-3"},
                                     std::chrono::seconds(60),
                                     {{.output = readAt, .signal = SIGINT}, {.output = readAt, .signal = SIGTERM}},
                                     Dir.Path());
  ExitCodes.push_back(r.exitCode);
  ASSERT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
  const std::vector<json::Value> lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u) << ReadFile(ReportFile());
  const json::Value& l = lines[0];
  EXPECT_EQ(l["outcome"].text, "interrupted");
  EXPECT_EQ(l["exit_status"].number, 128 + SIGTERM);
  EXPECT_EQ(l["reason"].text.rfind("Interrupted again: the run ended at once", 0), 0u) << l["reason"].text;
  EXPECT_NE(r.err.find(l["reason"].text), std::string::npos) << r.err;
  ASSERT_EQ(l["reason_lines"].items.size(), 1u);
  EXPECT_EQ(l["reason_lines"].items[0].text, l["reason"].text);
  EXPECT_EQ(l["mode"].text, "R");
  EXPECT_EQ(l["label"].text, "till-3");
  EXPECT_EQ(l["port"].text, Port);
  EXPECT_EQ(l["baud"].number, 115200);
  EXPECT_EQ(fs::path(l["cwd"].text), fs::canonical(Dir.Path()));
  EXPECT_FALSE(l["host"].IsNull());
  EXPECT_LE(l["start"].text, l["end"].text);
  EXPECT_EQ(l["end"].text.size(), std::string("2026-12-16T10:15:00.123Z").size()) << l["end"].text;
  EXPECT_GE(l["duration_s"].number, 0);
  EXPECT_TRUE(l["counts"].IsNull());
  EXPECT_TRUE(l["images"]["fram"].IsNull());
}

}  // namespace
