// The whole job end to end: the built memxfr against the emulator.
#include <sys/stat.h>

#include <filesystem>

#include "ToolFixture.h"

namespace {

using P = std::vector<std::string>;

TEST_F(ToolTest, ReadsBothAreasOfBothSizes) {
  for (int info : {599, 600}) {
    Start(info);
    const int framSize = info < 600 ? 65536 : 32768;
    const ProcessResult r = RunTool("R", Dir.File("nvr.bin"), Dir.File("fram.bin"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadRunText(framSize));
    EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), AsString(Dev->Nvr()));
    EXPECT_EQ(ReadFile(Dir.File("fram.bin")), AsString(Dev->Fram()));

    const auto info2 = Requests(0x02);
    ASSERT_EQ(info2.size(), 1u);
    EXPECT_EQ(info2[0].params, P{"2"});
    std::vector<regemu::TraceEntry> nvrReads, framReads;
    for (const auto& e : Requests(0x91)) (e.params.at(0) == "3" ? nvrReads : framReads).push_back(e);
    ASSERT_EQ(nvrReads.size(), 64u);
    ASSERT_EQ(framReads.size(), static_cast<std::size_t>(framSize / 64));
    EXPECT_EQ(nvrReads.front().params, (P{"3", "61440", "64"}));
    EXPECT_EQ(nvrReads.back().params, (P{"3", "65472", "64"}));
    EXPECT_EQ(framReads.front().params, (P{"2", "0", "64"}));
    EXPECT_EQ(framReads.back().params, (P{"2", std::to_string(framSize - 64), "64"}));
    Srv->Stop();
  }
}

TEST_F(ToolTest, WriteThenReadBackGivesTheSameImages) {
  Start(600);
  std::string nvr(4096, '\0'), fram(32768, '\0');
  for (std::size_t i = 0; i < nvr.size(); ++i) nvr[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i * 13 + (i >> 8));
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr + "extra bytes are not sent"));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  ProcessResult r = RunTool("w", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(32768));
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  EXPECT_EQ(AsString(Dev->Fram()), fram);

  const auto writes = Requests(0x97);
  ASSERT_EQ(writes.size(), 64u + 512u);
  ASSERT_EQ(writes.front().params.size(), 4u);
  EXPECT_EQ(writes.front().params[0], "2");
  EXPECT_EQ(writes.front().params[1], "61440");
  EXPECT_EQ(writes.front().params[2], "64");
  EXPECT_EQ(writes.front().params[3].substr(0, 8), "030A1118");  // upper-case hex of the image
  EXPECT_EQ(writes[64].params[1], "0");

  r = RunTool("R", Dir.File("n2.bin"), Dir.File("f2.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("n2.bin")), nvr);
  EXPECT_EQ(ReadFile(Dir.File("f2.bin")), fram);
}

TEST_F(ToolTest, VerifyAfterWriteReadsBack) {
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, 'n')));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), std::string(32768, 'f')));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Verify = yes\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, AreaText("Writing NVR", "Writed", 4096) + AreaText("Verifying NVR", "Verified", 4096) +
                       AreaText("Writing FRAM", "Writed", 32768) + AreaText("Verifying FRAM", "Verified", 32768) +
                       "Finished.\n");
}

// A request met by silence, its ENQ too, and answered when sent again is
// one the line lost: noise, so from then on every chunk is confirmed by a
// second reading, the earlier ones included.
TEST_F(ToolTest, ReadRetriedAfterSilenceWithoutAdvancing) {
  Start(600);
  const std::string settings = CountsStandLoad();
  Dev->AddFault({.kind = regemu::FaultKind::Silent, .command = 0x91, .occurrence = 5, .count = 1});
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), settings);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  const auto reads = Requests(0x91);
  ASSERT_EQ(reads.size(), 2 * (64u + 512u) + 1u);
  EXPECT_EQ(reads[4].params, reads[5].params);  // the same chunk again
  EXPECT_NE(reads[4].id, reads[5].id);          // as a new request
  EXPECT_NE(r.err.find("1 request that reached the device damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("every chunk was confirmed by a second reading"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), AsString(Dev->Nvr()));
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));
}

// A well-framed reply whose data is short or not hex is no chunk: it is
// asked for again, and what is saved is what the device holds.
TEST_F(ToolTest, ReadRetriedWhenReplyDataIsUnusable) {
  for (const auto kind : {regemu::FaultKind::ShortData, regemu::FaultKind::BadHex}) {
    SCOPED_TRACE(regemu::FaultKindName(kind));
    Start(600);
    const std::string settings = CountsStandLoad();
    Dev->AddFault({.kind = kind, .command = 0x91, .occurrence = 3, .count = 1});
    Dev->AddFault({.kind = kind, .command = 0x91, .occurrence = 70, .count = 2});
    const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), settings);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadRunText(32768));
    // Unusable data counts as noise: from then on every chunk is confirmed
    // by a second reading, the earlier ones included.
    const auto reads = Requests(0x91);
    ASSERT_EQ(reads.size(), 2 * (64u + 512u) + 3u);
    EXPECT_EQ(reads[2].params, reads[3].params);
    EXPECT_NE(r.err.find("every chunk was confirmed by a second reading"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Dir.File("n.bin")), AsString(Dev->Nvr()));
    EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));
    Srv->Stop();
  }
}

// A device that keeps sending unusable data ends the run after the bounded
// attempts, and the earlier backup stays.
TEST_F(ToolTest, UnusableReplyDataEveryTimeFailsTheRun) {
  Start(600);
  const std::string settings = CountsStandLoad();
  // Every attempt at the second chunk, so that the run ends there whatever
  // the timing; the counts below stand as the load cannot add a resend.
  Dev->AddFault({.kind = regemu::FaultKind::ShortData, .command = 0x91, .count = 0, .address = regemu::kNvrBase + 64});
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), settings + "ChunkAttempts = 3\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Reading NVR ...\n" + ProgressText("Readed", 4096, 64) + "Error data exchange\n") << r.err;
  const auto reads = Requests(0x91);
  ASSERT_EQ(reads.size(), 1u + 3u);
  for (std::size_t k = 1; k < reads.size(); ++k) EXPECT_EQ(reads[k].params, (P{"3", "61504", "64"})) << k;
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
  EXPECT_FALSE(FileExists(Dir.File("f.bin")));
}

TEST_F(ToolTest, Code1RetriedWhenItsExtendedRequestFailsOnTheLink) {
  Start(600);
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x91, .occurrence = 3, .count = 1, .code = 1});
  Dev->AddFault({.kind = regemu::FaultKind::Silent, .command = 0x06, .occurrence = 1, .count = 1});
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(32768));
  ASSERT_EQ(Requests(0x06).size(), 1u);
  EXPECT_EQ(Requests(0x06)[0].params, P{"1"});
}

TEST_F(ToolTest, Code1WithAnsweredExtendedRequestEndsTheRun) {
  Start(600);
  // Every attempt at the third chunk: the run ends there however its timing went.
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x91, .count = 0, .code = 1,
                 .address = regemu::kNvrBase + 128});
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Reading NVR ...\n" + ProgressText("Readed", 4096, 128) + "Error data exchange\n");
  EXPECT_NE(r.err.find("Функция невыполнима при данном статусе аппарата"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
  EXPECT_FALSE(FileExists(Dir.File("f.bin")));
}

TEST_F(ToolTest, WriteFailingAfterTenChunks) {
  Start(600);
  // Every attempt at the eleventh chunk is refused, however the timing went.
  const int refused = regemu::kNvrBase + 640;
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x97, .count = 0, .code = 3, .address = refused});
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, 'n')));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), std::string(32768, 'f')));
  const std::vector<uint8_t> framBefore = Dev->Fram();
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Writing NVR ...\n" + ProgressText("Writed", 4096, 640) + "Error data exchange\n");
  EXPECT_NE(r.out.find("\rWrited 640 bytes of 4096 Error data exchange\n"), std::string::npos);
  // The first ten chunks in order, then the refused one once (a refusal
  // is not asked again), and nothing after it. A write resent after a slow
  // answer repeats right after itself, so it does not count here.
  const auto writes = Requests(0x97);
  std::vector<std::string> addresses;
  for (const auto& w : writes) {
    ASSERT_GE(w.params.size(), 2u);
    if (addresses.empty() || addresses.back() != w.params[1]) addresses.push_back(w.params[1]);
  }
  ASSERT_EQ(addresses.size(), 11u);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(addresses[k], std::to_string(regemu::kNvrBase + 64 * k)) << k;
  EXPECT_EQ(writes.back().params[1], std::to_string(refused));
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                          [&](const regemu::TraceEntry& w) { return w.params[1] == std::to_string(refused); }),
            1);
  EXPECT_EQ(Dev->Fram(), framBefore);
}

TEST_F(ToolTest, FailedSizeQueryTouchesNoFile) {
  Start(600);
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x02, .occurrence = 1, .count = 0, .code = 3});
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  for (const char* mode : {"R", "W"}) {
    const ProcessResult r = RunTool(mode, Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(r.exitCode, 1);
    if (std::string(mode) == "R") {
      EXPECT_EQ(r.out, "Error data exchange\n");
    }
    EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
    EXPECT_FALSE(FileExists(Dir.File("f.bin")));
  }
  EXPECT_EQ(Requests(0x91).size(), 0u);
  EXPECT_EQ(Requests(0x97).size(), 0u);
}

// Both images or neither: a read that fails in the FRAM leaves the earlier
// pair as it was, the NVR already read included.
TEST_F(ToolTest, FailureDuringFramKeepsTheOldPair) {
  Start(600);
  // The tenth FRAM chunk, at every attempt.
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x91, .count = 0, .code = 3, .address = 9 * 64});
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), "old nvr"));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), "old fram"));
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), "old nvr");
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), "old fram");
  EXPECT_NE(r.err.find("Nothing was replaced"), std::string::npos) << r.err;
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) entries += e.path().filename() != "memxfr.ini";
  EXPECT_EQ(entries, 2);
}

TEST_F(ToolTest, ShortOrMissingInputFileStopsWriteMode) {
  Start(600);
  const std::vector<uint8_t> nvrBefore = Dev->Nvr();
  ASSERT_TRUE(WriteFile(Dir.File("short.bin"), std::string(4095, 's')));
  ProcessResult r = RunTool("W", Dir.File("short.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error file <" + Dir.File("short.bin") + "> reading ...\n");
  EXPECT_TRUE(Dev->Trace().empty()) << "images are read before the port is opened";
  EXPECT_EQ(Requests(0x97).size(), 0u);
  EXPECT_EQ(Dev->Nvr(), nvrBefore);

  // A missing FRAM image is found before the NVR is written: nothing is sent.
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, 'n')));
  r = RunTool("W", Dir.File("n.bin"), Dir.File("missing.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error file <" + Dir.File("missing.bin") + "> reading ...\n");
  EXPECT_EQ(Requests(0x97).size(), 0u);
  EXPECT_EQ(Dev->Nvr(), nvrBefore);

  // A folder is no image.
  r = RunTool("W", Dir.Path(), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error file <" + Dir.Path() + "> reading ...\n");
}

// An output that cannot be created is found before the device is asked
// anything, not after minutes of reading.
TEST_F(ToolTest, UnwritableOutputRefusedBeforeAnyCommand) {
  Start(600);
  const std::string bad = "/nonexistent-folder/nvr.bin";
  const ProcessResult r = RunTool("R", bad, Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error file <" + bad + "> writing ...\n");
  EXPECT_NE(r.err.find("Cannot write " + bad + ": "), std::string::npos) << r.err;
  EXPECT_TRUE(Dev->Trace().empty()) << "nothing is asked of the device";
  EXPECT_FALSE(FileExists(Dir.File("f.bin")));

  // /proc refuses new files even to a privileged user.
  const ProcessResult r2 = RunTool("R", Dir.File("n.bin"), "/proc/memxfr-fram.bin");
  EXPECT_EQ(r2.exitCode, 1);
  EXPECT_EQ(r2.out, "Error file </proc/memxfr-fram.bin> writing ...\n");
  EXPECT_FALSE(FileExists(Dir.File("n.bin")));
  EXPECT_TRUE(Dev->Trace().empty());
}

TEST_F(ToolTest, DeadDeviceEndsWithinTheBound) {
  Start(600);
  // Every attempt at the second chunk: the run ends there, however often a
  // slow machine made the tool ask for the first one.
  Dev->AddFault({.kind = regemu::FaultKind::Silent, .command = 0x91, .count = 0, .address = regemu::kNvrBase + 64});
  // 3 attempts, each a read time-out, an ENQ and another read time-out
  // (0.6 s in all). A wait for the answer time-out instead would take 60 s
  // an attempt: the bound lies far from both, whatever the machine's load.
  const ProcessResult r =
      RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "ChunkAttempts = 3\nAnswerTimeout = 60\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Reading NVR ...\n" + ProgressText("Readed", 4096, 64) + "Error data exchange\n");
  EXPECT_LT(r.seconds, 30.0);
  // Exactly ChunkAttempts requests for the dead chunk, after the first
  // chunk's (one, or more where a slow answer made the tool ask again).
  const auto reads = Requests(0x91);
  ASSERT_GE(reads.size(), 1u + 3u);
  const std::size_t first = reads.size() - 3;
  for (std::size_t k = 0; k < reads.size(); ++k) {
    EXPECT_EQ(reads[k].params, (P{"3", k < first ? "61440" : "61504", "64"})) << k;
  }
  EXPECT_FALSE(FileExists(Dir.File("n.bin")));
}

TEST_F(ToolTest, LowerCaseHexRepliesAreAccepted) {
  regemu::Options o;
  o.lowerHex = true;
  Start(600, Via::Pty, o);
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), AsString(Dev->Nvr()));
}

class NetworkTool : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(NetworkTool, ReadsAndWritesBothAreas) {
  Start(599, static_cast<Via>(GetParam()));
  ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadRunText(65536));
  EXPECT_EQ(ReadFile(Dir.File("n.bin")), AsString(Dev->Nvr()));
  EXPECT_EQ(ReadFile(Dir.File("f.bin")), AsString(Dev->Fram()));

  std::string fram(65536, '\0');
  for (std::size_t i = 0; i < fram.size(); ++i) fram[i] = static_cast<char>(i ^ (i >> 9));
  // Another FRAM image, without a digest of its own beside it.
  ASSERT_TRUE(WriteFile(Dir.File("g.bin"), fram));
  r = RunTool("W", Dir.File("n.bin"), Dir.File("g.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(65536));
  EXPECT_EQ(AsString(Dev->Fram()), fram);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkTool, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "tcp" : "udp"; });

}  // namespace
