// The backup on a bad day for the computer it runs on, with the built tool
// against the emulator: kills at random moments, standard output whose
// reader went away, a file-size limit, two runs on one backup at once, and
// an image replaced while a restore runs.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "Digest.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

class MachineFaults : public ToolTest {
 protected:
  std::vector<std::string> Argv(const std::string& mode, const std::string& nvr, const std::string& fram) const {
    return {MEMXFR_BINARY, Port, "115200", mode, nvr, fram};
  }

  std::string Ini(const std::string& extra = "") {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n" + extra);
    return "MEMXFR_SETTINGS=" + ini;
  }

  // The folder's files, the settings, a log and a restore's undo pairs
  // (backups of their own, not debris) left out.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (e.is_symlink() || e.is_directory()) continue;
      if (name.find(".undo-") != std::string::npos) continue;
      if (name != "memxfr.ini" && name != "s.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A pair and the digest that describes it, nothing else.
  void ExpectWholeBackup(const std::string& why) const {
    EXPECT_EQ(Files(), (std::vector<std::string> {"f.bin", "f.bin.sha256", "n.bin"})) << why;
    const TDigestCheck check = CheckAgainstDigest(Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(check.State, TDigestCheck::TState::Match) << why << ": " << check.Reason;
  }

  // Runs the shell line with the tool's arguments as "$@".
  ProcessResult RunShell(const std::string& line, const std::vector<std::string>& argv, const std::string& env) {
    std::vector<std::string> all {"/bin/bash", "-c", line, "bash"};
    all.insert(all.end(), argv.begin(), argv.end());
    return RunProcess(all, {env}, std::chrono::seconds(60));
  }
};

// Kills the run that holds the backup's files (its process number is in
// the lock file) as soon as a file of the given name appears beside them.
class TKillWhenSeen {
 public:
  TKillWhenSeen(std::string lockFile, std::string seen)
      : Watcher([this, lockFile = std::move(lockFile), seen = std::move(seen)] {
          while (!Done.load()) {
            if (FileExists(seen)) {
              const long pid = std::atol(ReadFile(lockFile).c_str());
              if (pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0) Killed = true;
              return;
            }
          }
        }) {}
  ~TKillWhenSeen() {
    Done = true;
    Watcher.join();
  }
  bool Killed = false;

 private:
  std::atomic<bool> Done {false};
  std::thread Watcher;
};

// SIGKILL at random moments of reads, and inside the commit (when its
// earlier files are kept, when its record appears), the device changing
// between reads: after each kill the next run (any mode) finds a whole pair
// with its own digest, says when it finished a commit, and leaves nothing
// of the killed run behind.
TEST_F(MachineFaults, RandomKillsLeaveAWholePairAndNoDebrisAfterTheNextRun) {
  Start(600);
  const std::string env = Ini();
  ASSERT_EQ(RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}).exitCode, 0);
  std::mt19937 random(25);
  int recovered = 0;
  const char* inCommit[] = {".f.bin.old.partial", ".f.bin.commit.partial", ".f.bin.sha256.new.partial"};
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<uint8_t> fram = Dev->Fram();
    fram[static_cast<std::size_t>(run) * 100] ^= 0xFF;  // each backup differs from the one before
    Dev->SetFram(fram);
    std::vector<SignalWhen> signals;
    std::unique_ptr<TKillWhenSeen> watcher;
    if (run % 3 == 0) {
      const int at = 64 * static_cast<int>(random() % 512 + 1);
      signals.push_back({.output = "\rReaded " + std::to_string(at) + " bytes of 32768 ", .signal = SIGKILL});
    } else {
      watcher = std::make_unique<TKillWhenSeen>(Dir.File(".f.bin.lock.partial"), Dir.File(inCommit[run % 3]));
    }
    const ProcessResult killed =
        RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}, std::chrono::seconds(60), signals);
    ASSERT_FALSE(killed.timedOut);
    watcher.reset();
    const char* next = run % 2 == 0 ? "V" : "R";
    const ProcessResult after = RunProcess(Argv(next, Dir.File("n.bin"), Dir.File("f.bin")), {env});
    EXPECT_NE(after.exitCode, -1) << after.err;
    if (after.err.find("An earlier run was stopped while it put a new backup in place: its commit was finished") !=
        std::string::npos) {
      ++recovered;
    }
    EXPECT_EQ(after.err.find("Refused"), std::string::npos) << after.err;
    ExpectWholeBackup(std::string("after a kill and a run in mode ") + next);
  }
  // Which kills fall inside the commit depends on the machine's timing; the
  // unit tests stop a commit before each of its steps.
  RecordProperty("commits_finished_by_the_next_run", recovered);
}

// Standard output whose reader went away: the read still commits its pair,
// the restore still writes the device and says where it stands, and the
// status says that output was lost; no SIGPIPE death (141).
TEST_F(MachineFaults, AClosedPipeOnStandardOutputEndsNothing) {
  Start(600);
  const std::string env = Ini();
  const std::string line = "\"$@\" | true; echo \"status ${PIPESTATUS[0]}\" >&2";
  ProcessResult r = RunShell(line, Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), env);
  EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Standard output could not be written"), std::string::npos) << r.err;
  ExpectWholeBackup("a read with its output lost");
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));

  std::vector<uint8_t> fram = Dev->Fram();
  const std::vector<uint8_t> image = fram;
  std::fill(fram.begin(), fram.end(), 0x5A);
  Dev->SetFram(fram);
  r = RunShell(line, Argv("W", Dir.File("n.bin"), Dir.File("f.bin")), env);
  EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Dev->Fram() == image) << "the restore went on to its end";
}

// Under a file-size limit a staged image fails with EFBIG like any failed
// write: the earlier pair is kept, with the usual lines and status 1. A
// session log that reaches the limit stays a warning.
TEST_F(MachineFaults, AFileSizeLimitIsAnOrdinaryWriteFailure) {
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), "old fram"));
  ProcessResult r = RunShell("ulimit -f 20; exec \"$@\"", Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), Ini());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("Error file <" + Dir.File("f.bin") + "> writing ...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Nothing was replaced"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), "old fram");
  EXPECT_EQ(Files(), (std::vector<std::string> {"f.bin", "n.bin"}));

  const std::string log = Dir.File("s.log");
  r = RunShell("ulimit -f 40; exec \"$@\"", Argv("R", Dir.File("n.bin"), Dir.File("f.bin")),
               Ini("Log = yes\nLogFile = " + log + "\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_NE(r.err.find("Warning: session log"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  ExpectWholeBackup("a read whose session log hit the limit");
}

// Two reads into the same files, from two registers: the second, naming
// the files another way, is refused at once and sends nothing; the first
// completes a pair of its own register. A comparison is refused while a
// read holds the files; two comparisons share them.
TEST_F(MachineFaults, OneRunPerBackup) {
  Start(600);
  // The first run is held at its third read for 5 s (the device says ACK
  // to each ENQ meanwhile), while the others are tried: each of them is
  // refused at once, and 5 s leaves a loaded machine room to start them.
  Dev->AddFault({.kind = regemu::FaultKind::Late, .command = 0x91, .occurrence = 3, .count = 1, .code = 5000});
  regemu::Device other([] {
    regemu::Options o;
    o.infoNumber = 600;
    o.seed = 7;
    return o;
  }());
  auto otherServer = regemu::Server::StartPty(other);
  const std::string env = Ini();
  fs::create_directories(Dir.File("sub"));
  fs::create_directory_symlink(Dir.Path(), Dir.File("link"));

  ProcessResult first;
  std::thread reader([&] { first = RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}); });
  // The lock file appears once the first run holds the files.
  const std::string lock = Dir.File(".f.bin.lock.partial");
  // A minute only guards against a hang: a loaded machine may be slow to start it.
  for (int i = 0; i < 12000 && !FileExists(lock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(FileExists(lock));
  struct Row {
    const char* mode;
    std::string nvr, fram;
  };
  const Row rows[] = {
      {"R", Dir.File("sub/../n.bin"), Dir.File("link/f.bin")},
      {"R", Dir.File("other-n.bin"), Dir.File("./f.bin")},  // the same FRAM image alone
      {"V", Dir.File("n.bin"), Dir.File("f.bin")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + row.fram);
    const ProcessResult second = RunProcess({MEMXFR_BINARY, otherServer->SlavePath(), "115200", row.mode, row.nvr,
                                             row.fram},
                                            {env});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("is being written by another run (process "), std::string::npos) << second.err;
  }
  EXPECT_TRUE(other.Trace().empty()) << "a refused run sent a command";
  reader.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  ExpectWholeBackup("after two runs on one backup");
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));
  EXPECT_FALSE(FileExists(lock)) << "the last holder removes the lock file";

  // Two comparisons at once share the files.
  ProcessResult one, two;
  std::thread a([&] { one = RunProcess(Argv("V", Dir.File("n.bin"), Dir.File("f.bin")), {env}); });
  two = RunProcess({MEMXFR_BINARY, otherServer->SlavePath(), "115200", "V", Dir.File("n.bin"), Dir.File("f.bin")},
                   {env});
  a.join();
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(two.err.find("Refused"), std::string::npos) << two.err;
  otherServer->Stop();
}

// The images are read once, before the port opens: replacing them while
// the restore runs (even with a digest to match) changes nothing of what
// is sent.
TEST_F(MachineFaults, AnImageReplacedAfterTheCheckIsNotSent) {
  regemu::Options slow;
  slow.latencyMs = 1;
  Start(600, Via::Pty, slow);
  const std::string env = Ini();
  ASSERT_EQ(RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}).exitCode, 0);
  const std::string nvr = ReadFile(Dir.File("n.bin")), fram = ReadFile(Dir.File("f.bin"));
  std::vector<uint8_t> blank(32768, 0);
  Dev->SetFram(blank);
  Dev->ClearTrace();

  ProcessResult r;
  std::thread restore([&] { r = RunProcess(Argv("W", Dir.File("n.bin"), Dir.File("f.bin")), {env}); });
  // A minute only guards against a hang: a loaded machine may be slow to start it.
  for (int i = 0; i < 30000 && Requests(0x97).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(Requests(0x97).empty());
  const std::vector<uint8_t> otherNvr(4096, 0x11), otherFram(32768, 0x22);
  ASSERT_TRUE(WriteDigestFile(Dir.File("n.bin"), otherNvr, Dir.File("f.bin"), otherFram).Ok);
  WriteFile(Dir.File("n.bin"), AsString(otherNvr));
  WriteFile(Dir.File("f.bin"), AsString(otherFram));
  restore.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(AsString(Dev->Fram()), fram) << "the bytes checked are the bytes sent";
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
}

}  // namespace

namespace {

// A second interruption ends the run at once: it removes the staged image
// of a read (and the read's lock file), and a restore's last line says what
// the device holds. (Two signals of one kind sent together may merge into
// one, so the second is another kind.)
TEST_F(MachineFaults, ASecondInterruptionCleansUpAndSaysWhatTheDeviceHolds) {
  Start(600);
  const std::string env = Ini();
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), "old fram"));
  const std::string readAt = "\rReaded 2048 bytes of 32768 ";
  ProcessResult r = RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}, std::chrono::seconds(60),
                               {{.output = readAt, .signal = SIGINT}, {.output = readAt, .signal = SIGTERM}});
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find("Interrupted again: the run ended at once; " + Dir.File("n.bin") + " and " +
                       Dir.File("f.bin") + " are as they were"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string> {"f.bin", "n.bin"})) << "the staged NVR image is removed";
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");

  // A run that ended at once had no time to give up its exclusive use of
  // the port (TIOCEXCL), and the emulator keeps the pseudo-terminal open as
  // a second holder would, so the flag stays: the next open is refused to
  // all but root, which is what an operator would meet too (the refusal
  // names the holder). A USB adapter's port drops the flag when its last
  // holder closes it.
  if (geteuid() != 0) GTEST_SKIP() << "the restore half needs root: the port stays exclusive after the sudden end";
  ASSERT_EQ(RunProcess(Argv("R", Dir.File("n.bin"), Dir.File("f.bin")), {env}).exitCode, 0);
  const std::string fram = ReadFile(Dir.File("f.bin"));
  const std::vector<uint8_t> before(32768, 0x5A);
  Dev->SetFram(before);
  const std::string writeAt = "\rWrited 1024 bytes of 32768 ";
  r = RunProcess(Argv("W", Dir.File("n.bin"), Dir.File("f.bin")), {env}, std::chrono::seconds(60),
                 {{.output = writeAt, .signal = SIGINT}, {.output = writeAt, .signal = SIGHUP}});
  // Signals pending together arrive lowest number first.
  EXPECT_TRUE(r.exitCode == 128 + SIGINT || r.exitCode == 128 + SIGHUP) << r.exitCode << r.err;
  const std::string said = "Interrupted again: the run ended at once. NVR restored; FRAM restored up to byte ";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const auto upTo = static_cast<std::size_t>(std::stoul(r.err.substr(at + said.size())));
  EXPECT_GE(upTo, 1024u);
  const std::string held = AsString(Dev->Fram());
  EXPECT_EQ(held.substr(0, upTo), fram.substr(0, upTo)) << "the image up to the byte named";
  // The chunk in flight may have landed too; past it, the earlier memory.
  EXPECT_EQ(held.substr(upTo + 64), std::string(32768 - upTo - 64, '\x5A'));
  // A restore shares its lock file with other restores, so a sudden end
  // leaves it; the next run on the files removes it when it ends.
  EXPECT_EQ(RunProcess(Argv("V", Dir.File("n.bin"), Dir.File("f.bin")), {env}).exitCode, 1);
  ExpectWholeBackup("a restore reads the files only");
}

}  // namespace
