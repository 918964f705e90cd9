// The backup as one unit, against the emulator with real signals: an
// interrupted read leaves the earlier pair as it was, an interrupted
// restore says what the device now holds, the digest refuses an image that
// is not the backup's, and mode V tells whether the device holds a backup.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

class BackupPair : public ToolTest {
 protected:
  ProcessResult RunSignalled(const std::string& mode, const std::string& nvr, const std::string& fram,
                             const std::vector<SignalWhen>& signals) {
    const std::string ini = Dir.File("memxfr.ini");
    WriteFile(ini, "ReadTimeout = 100\n");
    return RunProcess({MEMXFR_BINARY, Port, "115200", mode, nvr, fram}, {"MEMXFR_SETTINGS=" + ini},
                      std::chrono::seconds(60), signals);
  }

  // The folder's files other than the settings.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
      if (e.path().filename() != "memxfr.ini") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Whichever signal stops a read, the exchange in flight completes, the
// progress line gets its end, the earlier pair stays whole and no temporary
// file is left; the exit status is 128 + the signal.
TEST_F(BackupPair, InterruptedReadKeepsTheEarlierPair) {
  struct Row {
    int signal;
    const char* name;
  };
  for (const Row row : {Row {SIGINT, "SIGINT"}, Row {SIGTERM, "SIGTERM"}, Row {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(row.name);
    Start(600);
    ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
    ASSERT_TRUE(WriteFile(Dir.File("f.bin"), "old fram"));
    const ProcessResult r = RunSignalled("R", Dir.File("n.bin"), Dir.File("f.bin"),
                                         {{.output = "\rReaded 2048 bytes of 32768 ", .signal = row.signal}});
    EXPECT_EQ(r.exitCode, 128 + row.signal) << r.err;
    ASSERT_GT(r.out.size(), 0u);
    EXPECT_EQ(r.out.back(), '\n') << "the progress line gets its end";
    EXPECT_EQ(r.out.find("Finished."), std::string::npos);
    EXPECT_EQ(r.out.find("Error data exchange"), std::string::npos) << "nothing failed";
    EXPECT_NE(r.err.find(std::string("Interrupted (") + row.name + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("are as they were (no temporary file is left)"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
    EXPECT_EQ(ReadFile(Dir.File("f.bin")), "old fram");
    EXPECT_EQ(Files(), (std::vector<std::string> {"f.bin", "n.bin"}));
    Srv->Stop();
  }
}

// An interrupted restore names how far it got, and that is what the
// device holds: the NVR image whole, the FRAM image up to that byte, the
// device's earlier FRAM after it.
TEST_F(BackupPair, InterruptedRestoreSaysWhatTheDeviceHolds) {
  Start(600);
  std::string nvr(4096, '\0'), fram(32768, '\0');
  for (std::size_t i = 0; i < nvr.size(); ++i) nvr[i] = static_cast<char>(i * 5 + 3);
  for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i * 11 + 7);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const std::string framBefore = AsString(Dev->Fram());
  const ProcessResult r = RunSignalled("W", Dir.File("n.bin"), Dir.File("f.bin"),
                                       {{.output = "\rWrited 1024 bytes of 32768 ", .signal = SIGINT}});
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out.back(), '\n');
  const std::string said = "NVR restored; FRAM restored up to byte ";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run the same command again to complete the restore"), std::string::npos) << r.err;
  const auto upTo = static_cast<std::size_t>(std::stoul(r.err.substr(at + said.size())));
  EXPECT_GE(upTo, 1024u);
  EXPECT_LT(upTo, 32768u);
  // The last progress text names the same byte.
  EXPECT_NE(r.out.find("\rWrited " + std::to_string(upTo) + " bytes of 32768 \n"), std::string::npos);
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  const std::string framNow = AsString(Dev->Fram());
  EXPECT_TRUE(framNow.compare(0, upTo, fram, 0, upTo) == 0) << "the FRAM image up to the byte named";
  EXPECT_TRUE(framNow.compare(upTo, std::string::npos, framBefore, upTo) == 0) << "the earlier FRAM after it";
}

// A read leaves a digest of the pair beside the FRAM image; a restore
// checks both images against it before the port is opened.
TEST_F(BackupPair, DigestRefusesAnImageThatIsNotTheBackups) {
  regemu::Options other;
  other.seed = 77;
  Start(600, Via::Pty, other);
  fs::create_directories(Dir.File("b"));
  ASSERT_EQ(RunTool("R", Dir.File("b/n.bin"), Dir.File("b/f.bin")).exitCode, 0);
  Srv->Stop();
  Start(600);
  ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  ASSERT_TRUE(FileExists(Dir.File("f.bin.sha256")));
  Dev->ClearTrace();

  struct Row {
    const char* name;
    std::string nvr, fram;
    std::function<void()> spoil;
    const char* reason;  // empty: the restore goes on
  };
  const std::string changed = Dir.File("changed.bin");
  const Row rows[] = {
      {.name = "changed_fram", .nvr = Dir.File("n.bin"), .fram = Dir.File("f.bin"),
       .spoil = [&] {
         std::string f = ReadFile(Dir.File("f.bin"));
         f[1000] = static_cast<char>(f[1000] ^ 1);
         WriteFile(Dir.File("f.bin"), f);
       },
       .reason = "does not match"},
      {.name = "truncated_fram", .nvr = Dir.File("n.bin"), .fram = Dir.File("f.bin"),
       .spoil = [&] { WriteFile(Dir.File("f.bin"), ReadFile(Dir.File("f.bin")).substr(0, 32767)); },
       .reason = "does not match"},
      {.name = "nvr_of_another_backup", .nvr = Dir.File("b/n.bin"), .fram = Dir.File("f.bin"), .spoil = [] {},
       .reason = "NVR"},
  };
  const std::string framGood = ReadFile(Dir.File("f.bin"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(Dir.File("f.bin"), framGood);
    row.spoil();
    const ProcessResult r = RunTool("W", row.nvr, row.fram);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Refused: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written to the device"), std::string::npos) << r.err;
    EXPECT_TRUE(Dev->Trace().empty()) << "the device was spoken to";
  }
  // The pair as it was read restores, and with Digest = no a changed image
  // goes through as before.
  WriteFile(Dir.File("f.bin"), framGood);
  EXPECT_EQ(RunTool("W", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  EXPECT_EQ(RunTool("W", Dir.File("b/n.bin"), Dir.File("f.bin"), "Digest = no\n").exitCode, 0);
}

// Mode V reads the device and compares: equal gives "Finished." and 0, a
// difference names its first offset and gives 1; nothing is written to the
// device or to the files.
TEST_F(BackupPair, CompareModeTellsWhetherTheDeviceHoldsTheBackup) {
  Start(600);
  ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  const std::string nvrFile = ReadFile(Dir.File("n.bin")), framFile = ReadFile(Dir.File("f.bin"));
  Dev->ClearTrace();

  ProcessResult r = RunTool("v", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, AreaText("Verifying NVR", "Verified", 4096) + AreaText("Verifying FRAM", "Verified", 32768) +
                       "Finished.\n");

  // Three bytes in two chunks: standard error counts them all, gives the
  // first, and says what to do.
  std::vector<uint8_t> fram = Dev->Fram();
  fram[20000] ^= 0x40;
  fram[20001] ^= 0x01;
  fram[30000] ^= 0xFF;
  Dev->SetFram(fram);
  r = RunTool("V", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, AreaText("Verifying NVR", "Verified", 4096) + AreaText("Verifying FRAM", "Verified", 32768) +
                       "Error verifying FRAM: differs at offset 20000\n");
  EXPECT_EQ(r.err, "FRAM: 3 of 32768 bytes differ from " + Dir.File("f.bin") +
                       ", the first at offset 20000.\n"
                       "The device does not hold this backup: run mode W to restore it, or mode R to take a new "
                       "backup.\n");

  EXPECT_TRUE(Requests(0x97).empty()) << "mode V writes nothing";
  EXPECT_TRUE(Dev->Fram() == fram);
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), nvrFile);
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), framFile);
}

// On a 64 KiB device a restore cannot write the NVR: a differing NVR gets
// the advice that can help.
TEST_F(BackupPair, CompareModeOnA64KiBDeviceAdvisesANewBackupForTheNvr) {
  Start(599);
  ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  std::vector<uint8_t> nvr = Dev->Nvr();
  for (uint8_t& b : nvr) b = static_cast<uint8_t>(~b);
  Dev->SetNvr(nvr);
  const ProcessResult r = RunTool("V", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, AreaText("Verifying NVR", "Verified", 4096) + "Error verifying NVR: differs at offset 0\n" +
                       AreaText("Verifying FRAM", "Verified", 65536));
  EXPECT_NE(r.err.find("NVR: 4096 of 4096 bytes differ from " + Dir.File("n.bin") + ", the first at offset 0.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The device does not hold this backup's NVR, and a restore cannot change that on this "
                       "device: run mode R to take a new backup.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("run mode W"), std::string::npos) << r.err;
}

}  // namespace
