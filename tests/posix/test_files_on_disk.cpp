// What the tool finds on disk is evidence, never an order, run as a whole
// program against the emulator: a planted commit record, a link planted
// under a side name, standard descriptors closed by whoever started it,
// restores running side by side, and an undo pair's commit cut off by a
// kill.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"
#include "PosixPeers.h"
#include "Sha256.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

class FilesOnDisk : public ToolTest {};

// A record beside a backup that names a file in another folder, or an
// absolute path, deletes nothing in any mode; the runs say why they do not
// act on it, and judge the pair by its digest.
TEST_F(FilesOnDisk, ARecordNamingOtherFilesIsNotObeyed) {
  Start(600);
  ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  fs::create_directories(Dir.Path() + "/elsewhere");
  ASSERT_TRUE(WriteFile(Dir.File("elsewhere/victim"), "a neighbour's file"));
  ASSERT_TRUE(WriteFile(Dir.File("victim"), "another neighbour's file"));
  const std::string nobody(64, 'a');
  const std::string records[] = {
      nobody + "  ../elsewhere/victim\n" + nobody + "  f.bin\ncommit earlier=--- digest=write\nkept - - -\n",
      nobody + "  " + Dir.File("victim") + "\n" + nobody + "  f.bin\ncommit earlier=--- digest=remove\n",
      nobody + "  n.bin\n" + nobody + "  f.bin\ncommit earlier=--- digest=write\nkept - - -\n",
  };
  const std::string nvr = ReadFile(Dir.File("n.bin")), fram = ReadFile(Dir.File("f.bin"));
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    ASSERT_TRUE(WriteFile(Dir.File(".f.bin.commit.partial"), record));
    const ProcessResult v = RunTool("V", Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_NE(v.err.find(".f.bin.commit.partial cannot be used: "), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("matches its digest"), std::string::npos) << v.err;
    const ProcessResult w = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Undo = no\n");
    EXPECT_EQ(w.exitCode, 0) << w.err;
    const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nothing was sent to the device"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Dir.File("elsewhere/victim")), "a neighbour's file");
    EXPECT_EQ(ReadFile(Dir.File("victim")), "another neighbour's file");
    EXPECT_EQ(ReadFile(Dir.File("n.bin")), nvr);
    EXPECT_EQ(ReadFile(Dir.File("f.bin")), fram);
    EXPECT_EQ(ReadFile(Dir.File(".f.bin.commit.partial")), record);
    EXPECT_EQ(CheckAgainstDigest(Dir.File("n.bin"), Dir.File("f.bin")).State, TDigestCheck::TState::Match);
  }
}

// A link planted as the output lock is neither truncated nor followed to
// create a file; the run names it and goes on without the lock.
TEST_F(FilesOnDisk, ALinkPlantedAsTheLockIsNeverWrittenThrough) {
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("victim"), "a neighbour's file"));
  struct Row {
    const char* name;
    std::string target;
  };
  const Row rows[] = {{"to_a_file", Dir.File("victim")}, {"dangling", Dir.File("made-through-a-link")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Dir.File(".f.bin.lock.partial"));
    fs::create_symlink(row.target, Dir.File(".f.bin.lock.partial"));
    const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(".f.bin.lock.partial: it is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Dir.File("victim")), "a neighbour's file");
    EXPECT_FALSE(fs::exists(Dir.File("made-through-a-link")));
    EXPECT_TRUE(fs::is_symlink(Dir.File(".f.bin.lock.partial")));
    EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));
  }
}

// Bytes outside request frames and the handshake's single bytes: text the
// console sent to the line would be here.
std::string OutsideFrames(const std::string& wire) {
  std::string rest;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const char c = wire[i];
    if (c == 0x05 || c == 0x06 || c == 0x15) continue;  // ENQ, ACK, NAK
    const std::size_t etx = c == 0x02 ? wire.find('\x03', i) : std::string::npos;
    if (etx != std::string::npos && etx + 2 < wire.size()) {
      i = etx + 2;  // the frame and its two check characters
      continue;
    }
    rest += c;
  }
  return rest;
}

// Started with descriptor 0, 1 or 2 closed (as cron or a supervisor may),
// the tool sends only frames to the register: the socket does not take the
// closed number and the console's text does not reach the line.
TEST_F(FilesOnDisk, ClosedStandardDescriptorsNeverCarryConsoleTextToTheLine) {
  // With all three closed, the two lock files take 0 and 1 and the socket 2.
  const std::vector<std::vector<int>> rows = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : rows) {
    std::string redirections;
    for (const int fd : closed) redirections += " " + std::to_string(fd) + ">&-";
    SCOPED_TRACE("closed:" + redirections);
    int port = 0;
    const int listener = BoundLoopbackSocket(SOCK_STREAM, port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // A register that never answers: the run fails, and prints its reasons
    // while the connection is still open.
    auto wire = std::async(std::launch::async, [listener] {
      std::string bytes;
      pollfd ready {listener, POLLIN, 0};
      if (poll(&ready, 1, 30000) != 1) return bytes;  // the tool never came
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) return bytes;
      char buffer[4096];
      for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
      close(c);
      return bytes;
    });
    const std::string ini = Dir.File("memxfr.ini");
    ASSERT_TRUE(WriteFile(ini, "ReadTimeout = 100\nAnswerTimeout = 2\nChunkAttempts = 2\nReconnectTimeout = 0\n"));
    const std::string close = "exec \"$@\"" + redirections;
    const ProcessResult r = RunProcess({"/bin/sh", "-c", close, "sh", MEMXFR_BINARY, "tcp://127.0.0.1:" + std::to_string(port),
                                        "115200", "R", Dir.File("n.bin"), Dir.File("f.bin")},
                                       {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + ReportFile()});
    ExitCodes.push_back(r.exitCode);
    const std::string sent = wire.get();
    ::close(listener);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(OutsideFrames(sent), "") << "sent to the register: " << sent;
    if (std::find(closed.begin(), closed.end(), 1) == closed.end()) {
      EXPECT_NE(r.out.find("Error"), std::string::npos) << r.out;
    }
  }
}

// Four restores of one image into four registers at once each keep a
// whole undo pair of their own, holding that register's earlier memory.
TEST_F(FilesOnDisk, RestoresSideBySideEachKeepTheirOwnUndoPair) {
  const std::string nvr(4096, '\x11'), fram(32768, '\x22');
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  ASSERT_TRUE(WriteFile(Dir.File("memxfr.ini"), "ReadTimeout = 100\nDigest = no\n"));
  constexpr int kRegisters = 4;
  std::vector<std::unique_ptr<regemu::Device>> devices;
  std::vector<std::unique_ptr<regemu::Server>> servers;
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < kRegisters; ++i) {
    regemu::Options o;
    o.infoNumber = 600;
    o.seed = static_cast<uint32_t>(10 + i);
    devices.push_back(std::make_unique<regemu::Device>(o));
    servers.push_back(regemu::Server::StartPty(*devices.back()));
  }
  std::vector<std::string> before;
  for (const auto& d : devices) before.push_back(Sha256Hex(d->Fram().data(), d->Fram().size()));
  for (int i = 0; i < kRegisters; ++i) {
    const std::string port = servers[static_cast<std::size_t>(i)]->SlavePath();
    runs.push_back(std::async(std::launch::async, [this, port] {
      return RunProcess({MEMXFR_BINARY, port, "115200", "W", Dir.File("n.bin"), Dir.File("f.bin")},
                        {"MEMXFR_SETTINGS=" + Dir.File("memxfr.ini"), "MEMXFR_REPORT=" + ReportFile()},
                        std::chrono::seconds(120));
    }));
  }
  for (auto& run : runs) {
    const ProcessResult r = run.get();
    ExitCodes.push_back(r.exitCode);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  for (const auto& s : servers) s->Stop();
  const std::vector<std::string> pairs = FilesStarting(Dir.Path(), "f.bin.undo-");
  std::vector<std::string> held;
  for (const std::string& name : pairs) {
    if (name.size() < 8 || name.compare(name.size() - 4, 4, ".bin") != 0 || name.find(".nvr.bin") != std::string::npos) {
      continue;
    }
    const std::string nvrName = name.substr(0, name.size() - 4) + ".nvr.bin";
    EXPECT_EQ(CheckAgainstDigest(Dir.File(nvrName), Dir.File(name)).State, TDigestCheck::TState::Match) << name;
    const std::string bytes = ReadFile(Dir.File(name));
    held.push_back(Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  std::sort(held.begin(), held.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(held, before) << "every register's earlier memory in a pair of its own";
  EXPECT_EQ(pairs.size(), 3u * kRegisters);
  EXPECT_TRUE(FilesStarting(Dir.Path(), ".").empty()) << FilesStarting(Dir.Path(), ".")[0];
}

// An undo pair's commit cut off by a kill is named by no later command
// line: the next restore into the same folder finishes it and removes its
// side files.
TEST_F(FilesOnDisk, AnUndoCommitCutOffIsFinishedByTheNextRestore) {
  Start(600);
  const std::string stem = Dir.File("f.bin.undo-20260101T000000Z");
  const std::vector<uint8_t> cutNvr(4096, 0x33), cutFram(32768, 0x44);
  bool recorded = false;
  const TCommitSeam stopping = [&](int, const char* what, const std::string& path) {
    recorded = recorded || (std::string(what) == "flush" && path.find(".commit.partial") != std::string::npos);
    return recorded && std::string(what) == "move" ? TSeamAction::Stop : TSeamAction::Go;
  };
  SavePair(stem + ".nvr.bin", cutNvr, stem + ".bin", cutFram, true, nullptr, stopping);
  ASSERT_FALSE(FilesStarting(Dir.Path(), ".f.bin.undo-20260101T000000Z").empty());
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, '\x11')));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), std::string(32768, '\x22')));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("An undo pair whose saving was cut off was finished: " + stem + ".nvr.bin"), std::string::npos)
      << r.err;
  EXPECT_TRUE(FilesStarting(Dir.Path(), ".").empty()) << FilesStarting(Dir.Path(), ".")[0];
  EXPECT_EQ(ReadFile(stem + ".bin"), std::string(cutFram.begin(), cutFram.end()));
  EXPECT_EQ(CheckAgainstDigest(stem + ".nvr.bin", stem + ".bin").State, TDigestCheck::TState::Match);
}

}  // namespace

namespace {

// A backup into a sticky, world-writable folder whose earlier pair belongs
// to another user cannot replace that pair: it is refused before the
// device is asked anything, leaves nothing behind, and says only what
// happened. Needs two users: run as root, the tool runs as nobody.
TEST_F(FilesOnDisk, AnotherUsersBackupInAStickyFolderIsRefusedCleanly) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv, to run the tool as a second user";
  }
  Start(600, Via::Tcp);
  const std::string shared = Dir.File("shared");
  fs::create_directories(shared);
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(RunTool("R", shared + "/n.bin", shared + "/f.bin").exitCode, 0);  // root's pair
  const std::string ini = shared + "/nobody.ini", report = shared + "/nobody.jsonl";
  ASSERT_TRUE(WriteFile(ini, "ReadTimeout = 100\n"));
  const auto before = FilesStarting(shared, "");
  const std::size_t requests = Dev->Trace().size();
  const ProcessResult r =
      RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MEMXFR_BINARY, Port,
                  "115200", "R", shared + "/n.bin", shared + "/f.bin"},
                 {"MEMXFR_SETTINGS=" + ini, "MEMXFR_REPORT=" + report});
  if (r.exitCode == 126 || r.err.find("Permission denied") == 0) GTEST_SKIP() << "nobody cannot run the tool here: " << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("it belongs to another user, and its folder lets only a file's owner replace or remove it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("failed too"), std::string::npos) << r.err;
  EXPECT_EQ(Dev->Trace().size(), requests) << "the device was asked something";
  auto after = FilesStarting(shared, "");
  std::erase(after, "nobody.jsonl");
  EXPECT_EQ(after, before) << "a file was left behind";
  EXPECT_EQ(CheckAgainstDigest(shared + "/n.bin", shared + "/f.bin").State, TDigestCheck::TState::Match);
}

}  // namespace
