// A restore's undo pair and its writing of only what differs, against the
// emulator: the pair holds what the register held and puts it back; a
// chunk the register already holds is not written; Undo = no restores as
// before; and nothing is written when the pair cannot be had.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "Sha256.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Images no chunk of which the emulator's fill pattern holds.
std::string Pattern(std::size_t size, int mul, int add) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * static_cast<std::size_t>(mul) + add + (i >> 7));
  return s;
}

class Undo : public ToolTest {
 protected:
  // The command standard error gives for putting the register back: the
  // whole line after the sentence that says what it does.
  static std::string UndoCommandLine(const std::string& err) {
    const std::string said = "To put that memory back on the device, run:\n";
    const std::size_t at = err.find(said);
    if (at == std::string::npos) return {};
    const std::size_t start = at + said.size();
    return err.substr(start, err.find('\n', start) - start);
  }

  // That command's words after the program's name, which must be the
  // program run (by its full path: the tests do not find it on PATH).
  static std::vector<std::string> UndoArguments(const std::string& err) {
    std::istringstream words(UndoCommandLine(err));
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty() || args[0] != MEMXFR_BINARY) return {};
    args.erase(args.begin());
    return args;
  }

  // Runs a command line as bash takes it, in the test's folder.
  ProcessResult RunInBash(const std::string& line, const std::vector<std::string>& env = {}) {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n");
    std::vector<std::string> all {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()};
    all.insert(all.end(), env.begin(), env.end());
    ProcessResult r = RunProcess({"/bin/bash", "-c", line}, all, std::chrono::seconds(120), {}, Dir.Path());
    ExitCodes.push_back(r.exitCode);
    return r;
  }

  ProcessResult RunArguments(std::vector<std::string> args, const std::string& settings = "") {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n" + settings);
    args.insert(args.begin(), MEMXFR_BINARY);
    ProcessResult r = RunProcess(args, {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
    ExitCodes.push_back(r.exitCode);
    return r;
  }
};

// The pair beside the FRAM image holds what the register held before; the
// restore's standard output is as it always was; the command standard
// error gives puts the register back, and the report names the pair.
TEST_F(Undo, ThePairHoldsTheEarlierMemoryAndPutsItBack) {
  Start(600);
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  const std::string nvr = Pattern(4096, 7, 3), fram = Pattern(32768, 13, 5);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(32768));
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  EXPECT_EQ(AsString(Dev->Fram()), fram);

  const std::vector<std::string> pair = FilesStarting(Dir.Path(), "f.bin.undo-");
  ASSERT_EQ(pair.size(), 3u) << r.err;
  // Sorted: the FRAM image, its digest, the NVR image; named by the time
  // and the register (no label: the port, "/dev/pts/N" made "dev-pts-N").
  EXPECT_TRUE(std::regex_match(pair[0], std::regex(R"(f\.bin\.undo-\d{8}T\d{6}Z\.dev-pts-\d+\.bin)"))) << pair[0];
  EXPECT_EQ(pair[1], pair[0] + ".sha256");
  EXPECT_EQ(pair[2], pair[0].substr(0, pair[0].size() - 4) + ".nvr.bin");
  EXPECT_EQ(ReadFile(Dir.File(pair[0])), framBefore);
  EXPECT_EQ(ReadFile(Dir.File(pair[2])), nvrBefore);
  EXPECT_NE(r.err.find("Undo pair: " + Dir.File(pair[2]) + " and " + Dir.File(pair[0])), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("576 chunks: 576 written, 0 already held by the device and not written."), std::string::npos)
      << r.err;

  const std::vector<std::string> undo = UndoArguments(r.err);
  // The settings file came from MEMXFR_SETTINGS: the command names it, so
  // that it runs as this run did in a shell without the variable.
  const std::string settings = "-f" + Dir.File("memxfr.ini");
  EXPECT_EQ(undo, (std::vector<std::string> {settings, Port, "115200", "W", Dir.File(pair[2]), Dir.File(pair[0])}))
      << r.err;
  const json::Value line = ReportLines().back();
  EXPECT_EQ(line["undo"]["fram"]["path"].text, Dir.File(pair[0]));
  EXPECT_EQ(line["undo"]["fram"]["sha256"].text, Sha256Of(framBefore));
  EXPECT_EQ(line["undo"]["nvr"]["sha256"].text, Sha256Of(nvrBefore));
  EXPECT_EQ(line["undo"]["digest"].text, Dir.File(pair[1]));
  EXPECT_EQ(line["undo"]["command"].text,
            std::string(MEMXFR_BINARY) + " " + settings + " " + Port + " 115200 W " + Dir.File(pair[2]) + " " +
                Dir.File(pair[0]));

  // The command as given, its digest checked on the way.
  const ProcessResult back = RunArguments(undo);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), framBefore);
  // That restore kept a pair of its own, took no earlier one's names, and
  // named it as the first undo is named, not ever longer.
  EXPECT_EQ(FilesStarting(Dir.Path(), pair[0] + ".undo-").size(), 0u);
  const std::vector<std::string> all = FilesStarting(Dir.Path(), "f.bin.undo-");
  EXPECT_EQ(all.size(), 6u);
  for (const std::string& name : all) EXPECT_LE(name.size(), pair[1].size() + 2) << name;
  EXPECT_EQ(ReadFile(Dir.File(pair[0])), framBefore);
}

// Restoring what the register holds writes nothing, on both FRAM sizes (on
// 64 KiB the NVR image would only land in the FRAM's top, which the FRAM
// image writes again), and shows no progress of writes it did not make.
TEST_F(Undo, AnImageTheRegisterHoldsWritesNothing) {
  for (const int info : {600, 599}) {
    SCOPED_TRACE(info);
    const int framSize = info < 600 ? 65536 : 32768;
    Start(info);
    ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
    Dev->ClearTrace();
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Finished.\n");
    EXPECT_EQ(r.err.find("Writ"), std::string::npos) << r.err;
    EXPECT_EQ(Requests(0x97).size(), 0u);
    EXPECT_EQ(Requests(0x91).size(), 64u + static_cast<std::size_t>(framSize / 64));
    const int chunks = framSize / 64 + (info < 600 ? 0 : 64);
    EXPECT_NE(r.err.find(std::to_string(chunks) + " chunks: 0 written, " + std::to_string(chunks) +
                         " already held by the device and not written."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReportLines().back()["counts"]["chunks_skipped_equal"].number, chunks) << ReadFile(ReportFile());
    EXPECT_EQ(ReportLines().back()["counts"]["chunks_written"].number, 0);
    // Nothing to go back to: no pair is kept, and standard error says so.
    EXPECT_NE(r.err.find("The device holds both images already: nothing was written to it, and no undo pair is kept."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(FilesStarting(Dir.Path(), "f.bin.undo-").empty());
    EXPECT_TRUE(ReportLines().back()["undo"].IsNull());
    Srv->Stop();
  }
}

// On a 64 KiB device, with the device's memory known, the NVR image is
// left out (it would land in the FRAM's top, which the FRAM image writes):
// the note says so, and Verify compares the FRAM the restore leaves.
TEST_F(Undo, A64KiBDeviceLeavesOutTheNvrImageAndSaysSo) {
  Start(599);
  const std::string nvrBefore = AsString(Dev->Nvr());
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  const std::string fram = Pattern(65536, 13, 5);
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Verify = yes\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Verify compares what the restore leaves: the FRAM, its top included.
  EXPECT_EQ(r.out, AreaText("Writing NVR", "Writed", 4096) + AreaText("Writing FRAM", "Writed", 65536) +
                       AreaText("Verifying FRAM", "Verified", 65536) + "Finished.\n");
  EXPECT_NE(r.err.find("which the FRAM image then writes, so the NVR image is not written"), std::string::npos)
      << r.err;
  EXPECT_EQ(Requests(0x97).size(), 1024u) << "the FRAM image's chunks only";
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), fram);
}

// A restore interrupted half-way and run again writes only the chunks the
// first run did not; the register then holds the images.
TEST_F(Undo, AnInterruptedRestoreRunAgainWritesOnlyTheRest) {
  Start(600);
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  const std::string nvr = Pattern(4096, 7, 3), fram = Pattern(32768, 13, 5);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "",
                            {{.output = "\rWrited 8192 bytes of 32768 ", .signal = SIGINT}});
  ASSERT_EQ(r.exitCode, 130) << r.err;
  const std::size_t first = Requests(0x97).size();
  EXPECT_GE(first, 64u + 8192u / 64);
  EXPECT_LT(first, 64u + 512u);
  EXPECT_NE(r.err.find("To put back the memory the device held before this restore, run:\n" +
                       std::string(MEMXFR_BINARY) + " "),
            std::string::npos)
      << r.err;
  EXPECT_NE(ReportLines().back()["device_state"].text.find("FRAM restored up to byte"), std::string::npos);
  const std::vector<std::string> pair = FilesStarting(Dir.Path(), "f.bin.undo-");
  ASSERT_EQ(pair.size(), 3u);
  const std::vector<std::string> undo = UndoArguments(r.err);
  Dev->ClearTrace();
  r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first run's pair, not one of the mix the register now holds, is
  // the way back: in the text, in the record, and as the only pair.
  EXPECT_NE(r.err.find("An earlier restore of these images did not finish"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("either these images or its undo pair " + Dir.File(pair[2]) + " and " + Dir.File(pair[0]) +
                       ": that pair holds"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(UndoArguments(r.err), undo) << r.err;
  EXPECT_EQ(FilesStarting(Dir.Path(), "f.bin.undo-"), pair);
  EXPECT_EQ(ReportLines().back()["undo"]["fram"]["path"].text, Dir.File(pair[0]));
  EXPECT_EQ(ReportLines().back()["undo"]["fram"]["sha256"].text, Sha256Of(ReadFile(Dir.File(pair[0]))));
  EXPECT_EQ(r.out, WriteRunText(32768));
  const auto writes = Requests(0x97);
  EXPECT_EQ(writes.size(), 64u + 512u - first);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().params[1], std::to_string((first - 64) * 64)) << "the first chunk the first run left";
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  EXPECT_EQ(AsString(Dev->Fram()), fram);
  // And that pair puts back what the register held before the first run.
  ASSERT_EQ(RunArguments(undo).exitCode, 0);
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), framBefore);
}

// A restore that finished, then undone: the register holds that restore's
// undo pair again, which is no evidence of a restore that did not finish.
// The same images restored once more keep a pair of their own, and it
// puts back what the register held then.
TEST_F(Undo, ARestoreFinishedAndUndoneIsNotTakenForOneThatDidNotFinish) {
  Start(600);
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  const std::string nvr = Pattern(4096, 7, 3), fram = Pattern(32768, 13, 5);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(RunArguments(UndoArguments(r.err)).exitCode, 0);
  ASSERT_EQ(AsString(Dev->Fram()), framBefore);
  const std::vector<std::string> before = FilesStarting(Dir.Path(), "f.bin.undo-");
  ASSERT_EQ(before.size(), 6u) << "the restore's pair and the undo's own";

  r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("did not finish"), std::string::npos) << r.err;
  EXPECT_EQ(AsString(Dev->Fram()), fram);
  const std::vector<std::string> after = FilesStarting(Dir.Path(), "f.bin.undo-");
  ASSERT_EQ(after.size(), 9u) << r.err;
  const std::string kept = ReportLines().back()["undo"]["fram"]["path"].text;
  EXPECT_EQ(std::count(before.begin(), before.end(), fs::path(kept).filename().string()), 0) << kept;
  EXPECT_EQ(ReadFile(kept), framBefore);
  // No record of an unfinished restore is left behind by finished ones.
  for (const auto& e : fs::directory_iterator(Dir.Path())) {
    EXPECT_EQ(e.path().string().find(".unfinished"), std::string::npos) << e.path();
  }
  ASSERT_EQ(RunArguments(UndoArguments(r.err)).exitCode, 0);
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), framBefore);
}

// One image restored into several registers: each pair's name carries the
// register (MEMXFR_LABEL, folded into a safe name), and UndoFolder keeps
// them in a folder of their own, none beside the image.
TEST_F(Undo, PairsOfRegistersAreToldApartAndGoWhereUndoFolderSays) {
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  const std::string pairs = Dir.File("pairs");
  ASSERT_TRUE(fs::create_directory(pairs));
  const std::string ini = Dir.File("memxfr.ini");
  ASSERT_TRUE(WriteFile(ini, "ReadTimeout = 100\nUndoFolder = " + pairs + "\n"));
  struct Row {
    const char* label;
    const char* named;
  };
  const Row rows[] = {{"till-07", ".till-07.bin"}, {"shop 3/till 1", ".shop-3-till-1.bin"}, {"", ".dev-pts-"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Start(600);
    const ProcessResult r =
        RunProcess({MEMXFR_BINARY, Port, "115200", "W", Dir.File("n.bin"), Dir.File("f.bin")},
                   {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile(), std::string("MEMXFR_LABEL=") + row.label});
    ExitCodes.push_back(r.exitCode);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string kept = ReportLines().back()["undo"]["fram"]["path"].text;
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(pairs)) << kept;
    EXPECT_NE(fs::path(kept).filename().string().find(row.named), std::string::npos) << kept;
    Srv->Stop();
  }
  EXPECT_EQ(FilesStarting(pairs, "f.bin.undo-").size(), 9u);
  EXPECT_TRUE(FilesStarting(Dir.Path(), "f.bin.undo-").empty());
}

// The undo command as printed, pasted into bash, gives exactly the names
// written, whatever they hold: no expansion, no command substitution; it
// puts the register back.
TEST_F(Undo, ThePrintedCommandPastedIntoBashGivesExactlyTheNames) {
  Start(600);
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  const std::string odd = "a $HOME `touch ran-1` $(touch ran-2) \"q\" \\b 'c' it's";
  const std::string folder = Dir.File(odd);
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_TRUE(WriteFile(folder + "/n $PATH.bin", Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(folder + "/f `id`.bin", Pattern(32768, 13, 5)));
  const ProcessResult r = RunTool("W", folder + "/n $PATH.bin", folder + "/f `id`.bin");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string line = UndoCommandLine(r.err);
  ASSERT_FALSE(line.empty()) << r.err;
  EXPECT_NE(line.find("'\\''"), std::string::npos) << line;
  const ProcessResult back = RunInBash(line);
  ASSERT_EQ(back.exitCode, 0) << line << "\n" << back.err;
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), framBefore);
  for (const char* ran : {"ran-1", "ran-2"}) {
    EXPECT_FALSE(fs::exists(Dir.File(ran))) << line;
    EXPECT_FALSE(fs::exists(folder + "/" + ran)) << line;
  }
}

// The command names the program by the name typed when that name is found
// on PATH, and by its full path otherwise, so that it runs from any folder.
TEST_F(Undo, TheCommandNamesTheProgramSoThatItRunsFromAnyFolder) {
  const std::string folder = fs::path(MEMXFR_BINARY).parent_path().string();
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  struct Row {
    std::string typed, path, printed;
  };
  const Row rows[] = {
      {"memxfr", folder + ":/usr/bin:/bin", "memxfr "},
      {"./memxfr", "/usr/bin:/bin", std::string(MEMXFR_BINARY) + " "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    Start(600);
    const std::string cd = row.typed == "memxfr" ? "" : "cd '" + folder + "' && ";
    const ProcessResult r = RunInBash(cd + "PATH='" + row.path + "' exec " + row.typed + " '" + Port + "' 115200 W '" +
                                      Dir.File("n.bin") + "' '" + Dir.File("f.bin") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(UndoCommandLine(r.err).rfind(row.printed, 0), 0u) << r.err;
    EXPECT_EQ(ReportLines().back()["undo"]["command"].text.rfind(row.printed, 0), 0u);
    Srv->Stop();
  }
}

// Undo = no: the information request and the writes, nothing else, in
// the order they always went; with Undo the same writes follow the reads.
TEST_F(Undo, UndoNoGivesTheExchangesOfARestoreWithout) {
  const std::string nvr = Pattern(4096, 7, 3), fram = Pattern(32768, 13, 5);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const std::vector<WriteChunk> expected = ImageWrites(nvr, fram, 32768);
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "Undo = yes" : "Undo = no");
    Start(600);
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), undo ? "" : "Undo = no\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, WriteRunText(32768));
    const auto trace = Dev->Trace();
    const std::size_t reads = undo ? 64u + 512u : 0u;
    ASSERT_EQ(trace.size(), 1u + reads + expected.size());
    EXPECT_EQ(trace[0].command, 0x02);
    for (std::size_t i = 0; i < reads; ++i) {
      ASSERT_EQ(trace[1 + i].command, 0x91) << i;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const regemu::TraceEntry& e = trace[1 + reads + i];
      ASSERT_EQ(e.command, 0x97) << i;
      ASSERT_EQ(e.params, (std::vector<std::string> {"2", std::to_string(expected[i].address),
                                                     std::to_string(expected[i].data.size()),
                                                     UpperHex(expected[i].data)}))
          << i;
    }
    EXPECT_EQ(FilesStarting(Dir.Path(), "f.bin.undo-").size(), undo ? 3u : 0u);
    EXPECT_EQ(r.err.find(" chunks: ") != std::string::npos, undo) << r.err;
    EXPECT_EQ(ReportLines().back()["undo"].IsNull(), !undo);
    Srv->Stop();
    for (const std::string& name : FilesStarting(Dir.Path(), "f.bin.undo-")) fs::remove(Dir.File(name));
  }
}

// When the register's memory cannot be read for the pair, or the pair has
// no folder to go to, nothing is written to the register.
TEST_F(Undo, NothingIsWrittenWithoutAPair) {
  struct Row {
    const char* name;
    std::vector<regemu::Fault> faults;
    std::string settings;
    int exitCode;
    std::string said;
    bool asked;  // whether the device was asked anything
    std::string named = {};  // a second phrase standard error holds
  };
  ASSERT_TRUE(WriteFile(Dir.File("a-file"), "x"));
  using K = regemu::FaultKind;
  const Row rows[] = {
      {"read_refused", {{.kind = K::Error, .command = 0x91, .count = 0, .code = 3, .address = 320}}, "", 1,
       "Nothing was written to the device: its memory could not be read for the undo pair", true},
      {"read_silent", {{.kind = K::Silent, .command = 0x91, .count = 0, .address = regemu::kNvrBase + 128}}, "ChunkAttempts = 2\n", 1,
       "Nothing was written to the device: its memory could not be read for the undo pair", true},
      {"folder_missing", {}, "UndoFolder = " + Dir.File("no-such-folder") + "\n", 1,
       "Refused: the undo pair cannot be written as " + Dir.File("no-such-folder/f.bin.undo-"), false,
       ": No such file or directory: the folder " + Dir.File("no-such-folder") + " does not exist; nothing was asked"},
      {"folder_is_a_file", {}, "UndoFolder = " + Dir.File("a-file") + "\n", 1,
       "Refused: the undo pair cannot be written as " + Dir.File("a-file/f.bin.undo-"), false},
  };
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(600);
    for (const regemu::Fault& f : row.faults) Dev->AddFault(f);
    const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), row.settings);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
    EXPECT_EQ(Requests(0x97).size(), 0u);
    EXPECT_EQ(Dev->Trace().empty(), !row.asked);
    EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
    EXPECT_EQ(AsString(Dev->Fram()), framBefore);
    EXPECT_TRUE(FilesStarting(Dir.Path(), "f.bin.undo-").empty());
    EXPECT_EQ(ReportLines().back()["outcome"].text, row.asked ? "failed" : "refused");
    Srv->Stop();
  }
}

// A folder that takes no files, as a read-only one (for root, whom
// permissions do not stop, the immutable flag where there is one).
TEST_F(Undo, AReadOnlyUndoFolderIsRefused) {
  const std::string folder = Dir.File("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  chmod(folder.c_str(), 0555);
  const bool privileged = geteuid() == 0;
  const auto immutable = [&](bool on) {
    return std::system((std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder + "' 2>/dev/null").c_str()) == 0;
  };
  if (privileged && !immutable(true)) GTEST_SKIP() << "running as root without chattr";
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "UndoFolder = " + folder + "\n");
  if (privileged) immutable(false);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Refused: the undo pair cannot be written as " + folder + "/f.bin.undo-"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Dev->Trace().empty());
}

// A relative settings file and relative images: the command gives them
// absolute, so that it runs from another folder too.
TEST_F(Undo, TheCommandGivesRelativeNamesAbsolute) {
  Start(600);
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  ASSERT_TRUE(WriteFile(Dir.File("own.ini"), "ReadTimeout = 100\n"));
  const ProcessResult r = RunInBash("exec '" + std::string(MEMXFR_BINARY) + "' -fown.ini '" + Port + "' 115200 W n.bin f.bin");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string folder = fs::canonical(Dir.Path()).string();
  const std::string line = UndoCommandLine(r.err);
  EXPECT_EQ(line.rfind(std::string(MEMXFR_BINARY) + " -f" + folder + "/own.ini " + Port + " 115200 W " + folder +
                           "/f.bin.undo-",
                       0),
            0u)
      << line;
  // Run from another folder, it puts the register back.
  const ProcessResult back = RunProcess({"/bin/bash", "-c", line}, {"MEMXFR_REPORT=" + ReportFile()},
                                        std::chrono::seconds(120), {}, "/");
  ExitCodes.push_back(back.exitCode);
  ASSERT_EQ(back.exitCode, 0) << line << "\n" << back.err;
  EXPECT_EQ(AsString(Dev->Nvr()), nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), framBefore);
}

}  // namespace
