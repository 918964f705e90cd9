// What a restore says while it reads and checks, and how it counts: on a
// noisy line the counts on standard error agree with the record's, each
// chunk counted once; a terminal on standard error sees the undo read and
// the reading back go on, chunk by chunk, while standard output stays as
// it always was.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "PosixPeers.h"
#include "ToolFixture.h"

namespace {

// Images no chunk of which the emulator's fill pattern holds.
std::string Pattern(std::size_t size, int mul, int add) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * static_cast<std::size_t>(mul) + add + (i >> 7));
  return s;
}

class Progress : public ToolTest {};

// A noisy line: some writes land garbled under check characters that
// still agree and are written again after the reading back. The summary
// counts each of the register's 576 chunks once, and says what the record
// says.
TEST_F(Progress, ANoisyRestoreCountsEveryChunkOnceAsTheRecordDoes) {
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  int rewritten = 0;
  for (const uint32_t seed : {3u, 7u, 11u}) {
    SCOPED_TRACE(seed);
    regemu::Options o;
    o.seed = seed;
    o.berIn = 2e-4;
    o.berOut = 1e-4;
    Start(600, Via::Pty, o);
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "ChunkAttempts = 8\nUndo = yes\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, WriteRunText(32768));
    const json::Value counts = ReportLines().back()["counts"];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"((\d+) chunks: (\d+) written(?: \((\d+) of them[^)]*\))?, (\d+) already)")))
        << r.err;
    EXPECT_EQ(m[1].str(), "576") << r.err;
    EXPECT_EQ(std::stoi(m[2].str()), counts["chunks_written"].number);
    EXPECT_EQ(m[3].matched ? std::stoi(m[3].str()) : 0, counts["chunks_written_again"].number);
    EXPECT_EQ(std::stoi(m[4].str()), counts["chunks_skipped_equal"].number);
    EXPECT_EQ(counts["chunks_written"].number + counts["chunks_skipped_equal"].number, 576);
    if (r.err.find("every chunk was read back") != std::string::npos) {
      EXPECT_EQ(counts["chunks_confirmed"].number, 576) << r.err;
    }
    rewritten += static_cast<int>(counts["chunks_written_again"].number);
    EXPECT_EQ(AsString(Dev->Fram()), ReadFile(Dir.File("f.bin")));
    Srv->Stop();
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
      if (e.path().filename().string().find(".undo-") != std::string::npos) std::filesystem::remove(e.path());
    }
  }
  if (rewritten == 0) std::cerr << "(no chunk needed writing again with these seeds)\n";
}

// A backup on a noisy line: "every chunk was confirmed by a second
// reading" and the record's count say the same.
TEST_F(Progress, ANoisyBackupConfirmsEveryChunkOnceAsTheRecordSays) {
  regemu::Options o;
  o.seed = 5;
  o.berIn = 1e-4;
  o.berOut = 2e-4;
  Start(600, Via::Pty, o);
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "ChunkAttempts = 8\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  ASSERT_NE(r.err.find("every chunk was confirmed by a second reading"), std::string::npos) << r.err;
  EXPECT_EQ(ReportLines().back()["counts"]["chunks_confirmed"].number, 576);
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));
}

// Standard error on a terminal: collects what the terminal shows while a
// command runs, and the longest stretch without a word.
struct TerminalErr {
  int master = -1, slave = -1;
  std::string path, text;
  std::thread reader;
  std::atomic<bool> done {false}, finished {false};
  double longestSilence = 0;

  bool Open() {
    if (!OpenRawPty(master, slave, path)) return false;
    reader = std::thread([this] {
      auto last = std::chrono::steady_clock::now();
      while (!done) {
        pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // every slave end closed, and all read
        const auto now = std::chrono::steady_clock::now();
        longestSilence = std::max(longestSilence, std::chrono::duration<double>(now - last).count());
        last = now;
        text.append(buf, static_cast<std::size_t>(n));
      }
      finished = true;
    });
    return true;
  }
  // Once the command has ended: with our slave end closed too, the reader
  // takes all the command wrote and then meets the end, however slowly the
  // terminal hands the bytes over. A minute is only a guard against a hang.
  ~TerminalErr() { Close(); }
  void Close() {
    if (slave >= 0) close(slave);
    slave = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    if (reader.joinable()) reader.join();
    if (master >= 0) close(master);
    master = -1;
  }
};

// With standard output and error on a terminal, the undo read shows each
// chunk as a read on standard output does, and so does the reading back on
// a line that has shown noise; standard output's text is unchanged.
TEST_F(Progress, ATerminalSeesTheUndoReadAndTheReadingBackGoOn) {
  TerminalErr term;
  if (!term.Open()) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  // Emulator latency: a run of several seconds, in which a silence of 3 s
  // would show.
  regemu::Options o;
  o.latencyMs = 2;
  Start(600, Via::Pty, o);
  // One garbled reply in the undo read: the line counts as noisy from then.
  Dev->AddFault({.kind = regemu::FaultKind::BadHex, .command = 0x91, .occurrence = 100});
  const std::string ini = Dir.File("memxfr.ini");
  WriteFile(ini, "ReadTimeout = 100\n");
  const ProcessResult r = RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$MEMXFR_TEST_TTY\" 2>&1", MEMXFR_BINARY, Port,
                                      "115200", "W", Dir.File("n.bin"), Dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile(),
                                      "MEMXFR_TEST_TTY=" + term.path},
                                     std::chrono::seconds(120));
  ExitCodes.push_back(r.exitCode);
  term.Close();
  ASSERT_EQ(r.exitCode, 0) << term.text;
  EXPECT_NE(term.text.find(AreaText("Writing NVR", "Writed", 4096) + AreaText("Writing FRAM", "Writed", 32768)),
            std::string::npos)
      << term.text;
  // The undo read, chunk by chunk, then its line ended.
  EXPECT_NE(term.text.find("\rReaded 64 bytes of 4096 \rReaded 128 bytes of 4096 "), std::string::npos) << term.text;
  EXPECT_NE(term.text.find("\rReaded 16384 bytes of 32768 "), std::string::npos) << term.text;
  EXPECT_NE(term.text.find("\rReaded 32768 bytes of 32768 \n"), std::string::npos) << term.text;
  // The reading back of every chunk, after all were written.
  EXPECT_NE(term.text.find("\rReading back, to compare with the images: chunk 1 of 576 "), std::string::npos)
      << term.text;
  EXPECT_NE(term.text.find("\rReading back, to compare with the images: chunk 576 of 576 \n"), std::string::npos)
      << term.text;
  EXPECT_NE(term.text.find("every chunk was read back"), std::string::npos) << term.text;
  EXPECT_EQ(ReportLines().back()["counts"]["chunks_confirmed"].number, 576);
  // From the first line to the last, never 3 s without a word.
  EXPECT_LT(term.longestSilence, 3.0) << r.seconds;
}

// Standard error on a pipe (a log, or a console the run cannot tell from
// one) takes whole lines: where each area ended, and one every few seconds
// on the way, during the undo read and the reading back alike.
TEST_F(Progress, APipeGetsALineEveryFewSecondsOfALongPass) {
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Pattern(4096, 7, 3)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), Pattern(32768, 13, 5)));
  // At least 10 ms a chunk: over 5 s for the 576 chunks of each pass.
  regemu::Options o;
  o.latencyMs = 5;
  Start(600, Via::Pty, o);
  Dev->AddFault({.kind = regemu::FaultKind::BadHex, .command = 0x91, .occurrence = 100});
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(32768));
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.err, m, std::regex("\nReaded ([0-9]+) bytes of 32768\n")) && m[1].str() != "32768")
      << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\nReading back, to compare with the images: chunk [0-9]+ of 576\n")))
      << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

}  // namespace
