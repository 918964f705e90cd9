// Nothing the tool opens beside the port can stop it: a FIFO under the
// report's or the session log's name (with a reader or without), and a
// collector that holds the report file's lock and never lets go. Run as a
// whole program against the emulator; each run must end on its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Digest.h"
#include "EarlierUndo.h"
#include "Report.h"
#include "Sha256.h"
#include "ToolFixture.h"

namespace {

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class FilesBesidePort : public ToolTest {
 protected:
  ProcessResult Run(const std::string& mode, const std::string& report, const std::string& settings = "") {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n" + settings);
    return RunProcess({MEMXFR_BINARY, Port, "115200", mode, Dir.File("n.bin"), Dir.File("f.bin")},
                      {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + report}, std::chrono::seconds(120));
  }

  // A FIFO at path; with a reader held open when reader is set, so that an
  // open for writing would succeed and a write would fill it.
  int Fifo(const std::string& path, bool reader) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    if (!reader) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
};

// The report a caller asked for cannot be a FIFO: the run is refused
// before the port is opened, says why, and ends.
TEST_F(FilesBesidePort, AFifoAsTheReportRefusesTheRunBeforeThePortOpens) {
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader holds it open" : "nobody reads it");
    Start(600);
    const std::string report = Dir.File(reader ? "report-read.fifo" : "report.fifo");
    const int fd = Fifo(report, reader);
    const ProcessResult r = Run("R", report);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Refused: the report file " + report + " cannot be written: it is a FIFO, not a plain file"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Dev->Trace().empty()) << "the port was used";
    EXPECT_FALSE(FileExists(Dir.File("f.bin")));
    Srv->Stop();
  }
}

// A FIFO as the session log: named, and the run goes on without a log.
TEST_F(FilesBesidePort, AFifoAsTheSessionLogIsNamedAndTheRunGoesOn) {
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader holds it open" : "nobody reads it");
    Start(600);
    const std::string log = Dir.File(reader ? "session-read.fifo" : "session.fifo");
    const int fd = Fifo(log, reader);
    const ProcessResult r = Run("R", Dir.File("runs.jsonl"), "Log = yes\nLogFile = " + log + "\n");
    if (fd >= 0) close(fd);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: session log <" + log + "> cannot be opened: it is a FIFO"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the run goes on"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, ReadRunText(32768));
    Srv->Stop();
  }
}

// A collector holds the report's lock and never lets go: the run waits a
// few seconds, names the holder, and ends with its own outcome.
TEST_F(FilesBesidePort, AHeldReportLockIsWaitedForABoundedTimeAndItsHolderNamed) {
  Start(600);
  const std::string report = Dir.File("runs.jsonl");
  const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const ProcessResult r = Run("R", report);
  close(fd);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  EXPECT_NE(r.err.find("Warning: the report file " + report + " cannot be written: its lock is held by process " +
                       std::to_string(getpid())),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(report), "");
}

// The same, called directly: a FIFO with a reader is never written, a
// folder is named, and a lock held elsewhere is given up on once the stop
// check says so.
TEST_F(FilesBesidePort, TheReportWriterNamesWhatIsInTheWay) {
  const std::string fifo = Dir.File("r.fifo");
  const int reader = Fifo(fifo, true);
  TFileResult r = AppendReportLine(fifo, "{}\n");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Reason, "it is a FIFO, not a plain file");
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the FIFO";
  close(reader);
  r = AppendReportLine(Dir.Path(), "{}\n");
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Reason.empty());
  const std::string held = Dir.File("held.jsonl");
  const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  int asked = 0;
  r = AppendReportLine(held, "{}\n", [&asked] { return ++asked >= 2; });
  close(fd);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(asked, 2) << "the stop check ends the wait";
  EXPECT_NE(r.Reason.find("its lock is held by process " + std::to_string(getpid())), std::string::npos) << r.Reason;
  EXPECT_EQ(ReadFile(held), "");
  EXPECT_TRUE(AppendReportLine(held, "{}\n").Ok);
  EXPECT_EQ(ReadFile(held), "{}\n");
}

// An undo pair whose images are FIFOs that a writer holds open, with a
// digest that names them: the search for an earlier restore's pair passes
// it by rather than waiting on it.
TEST_F(FilesBesidePort, AFifoUnderAnUndoPairsNameIsPassedBy) {
  const std::string stem = Dir.File("f.bin.undo-20260101T000000Z");
  const std::string nvr(4096, '\x21'), fram(32768, '\x43');
  std::vector<int> writers;
  for (const std::string& name : {stem + ".nvr.bin", stem + ".bin"}) {
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    writers.push_back(open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(writers.back(), 0);
  }
  ASSERT_TRUE(WriteFile(stem + ".bin.sha256",
                        DigestTextOfHashes(stem + ".nvr.bin", Sha256Of(nvr), stem + ".bin", Sha256Of(fram))));
  const std::string image(32768, '\x01'), imageNvr(4096, '\x02');
  const TAreaBytes held {reinterpret_cast<const uint8_t*>(nvr.data()), reinterpret_cast<const uint8_t*>(fram.data())};
  const TAreaBytes images {reinterpret_cast<const uint8_t*>(imageNvr.data()),
                           reinterpret_cast<const uint8_t*>(image.data())};
  EXPECT_FALSE(EarlierUndoPair(Dir.Path(), 32768, held, images).has_value());
  for (const int fd : writers) close(fd);
}

}  // namespace
