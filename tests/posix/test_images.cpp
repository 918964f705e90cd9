// The image files against a live emulator: write mode checks both images
// before the device is touched, warns about an image longer than its area
// and refuses the other model's FRAM image, read mode refuses one file
// named twice, and Verify on a 64 KiB device compares what the restore
// leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMissing = -1;  // image sizes: no such file
constexpr int kFolder = -2;   // a folder in the image's place
constexpr int kArea = -3;     // exactly the area's size

int FramSizeOf(int info) { return info < 600 ? 65536 : 32768; }

// Bytes unlike the emulator's pattern and unlike each other.
std::string ImageBytes(std::size_t size, unsigned salt) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 29 + salt + (i >> 9));
  return s;
}

// Puts an image of `size` bytes (or a folder, or nothing) at path; returns
// the bytes written.
std::string PlaceImage(const std::string& path, int size, int area, unsigned salt) {
  if (size == kMissing) return {};
  if (size == kFolder) {
    fs::create_directory(path);
    return {};
  }
  const std::string bytes = ImageBytes(static_cast<std::size_t>(size == kArea ? area : size), salt);
  WriteFile(path, bytes);
  return bytes;
}

// Every entry under dir: file contents, "<link>" + target, or "<folder>".
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string p = e.path().string();
    out[p] = e.is_symlink() ? "<link>" + fs::read_symlink(e.path()).string()
             : e.is_regular_file() ? ReadFile(p)
                                   : "<folder>";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Write mode: a bad image stops the run before the first memory command.

enum class Area { Nvr, Fram };

struct BadImage {
  const char* name;
  int info = 600;
  int nvrSize = kArea;
  int framSize = kArea;
  Area named = Area::Nvr;  // the image the message names
  // Standard error after "Cannot read <file>: " (before "; nothing was
  // sent to the device"); after "Refused: <file>" for the other model's.
  const char* reason;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const BadImage& row, std::ostream* os) { *os << row.name; }

const BadImage kBadImages[] = {
    {.name = "nvr_missing", .nvrSize = kMissing, .reason = "No such file or directory"},
    {.name = "nvr_empty", .nvrSize = 0, .reason = "holds 0 of 4096 bytes"},
    {.name = "nvr_one_byte_short", .nvrSize = 4095, .reason = "holds 4095 of 4096 bytes"},
    {.name = "nvr_is_a_folder", .nvrSize = kFolder, .reason = "Is a directory"},
    {.name = "both_missing_names_the_nvr_first", .nvrSize = kMissing, .framSize = kMissing,
     .reason = "No such file or directory"},
    {.name = "fram_missing", .framSize = kMissing, .named = Area::Fram, .reason = "No such file or directory"},
    {.name = "fram_missing_on_64k_device", .info = 599, .framSize = kMissing, .named = Area::Fram,
     .reason = "No such file or directory"},
    {.name = "fram_one_byte_short", .framSize = 32767, .named = Area::Fram, .reason = "holds 32767 of 32768 bytes"},
    {.name = "fram_32k_image_for_64k_device", .info = 599, .framSize = 32768, .named = Area::Fram,
     .reason = " holds 32768 bytes, the FRAM of the other model (32 KiB), and this register's FRAM holds 65536: it is "
               "another register's backup, too short to fill this one. Nothing was written to the device. Name this "
               "register's backup."},
    {.name = "fram_is_a_folder", .framSize = kFolder, .named = Area::Fram, .reason = "Is a directory"},
};

class BadImageTest : public ToolTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageTest, NothingReachesTheDevice) {
  const BadImage& c = GetParam();
  Start(c.info);
  const std::string nvr = Dir.File("nvr.bin"), fram = Dir.File("fram.bin");
  PlaceImage(nvr, c.nvrSize, 4096, 1);
  PlaceImage(fram, c.framSize, FramSizeOf(c.info), 2);
  const std::vector<uint8_t> nvrBefore = Dev->Nvr(), framBefore = Dev->Fram();

  const ProcessResult r = RunTool("W", nvr, fram);
  const std::string named = c.named == Area::Fram ? fram : nvr;
  EXPECT_EQ(r.exitCode, 1);
  // Only whether a FRAM image fills a 64 KiB FRAM waits for the size query
  // (and then it is the other model's backup, refused as such); every other
  // bad image is refused before the port is opened.
  const bool afterSizeQuery = c.info == 599 && c.framSize == 32768;
  EXPECT_EQ(r.out, "Error file <" + named + "> reading ...\n");
  EXPECT_EQ(Dev->Trace().size(), afterSizeQuery ? 1u : 0u) << "commands sent before the images were checked";
  // The whole reason, so that no stale system text rides along.
  EXPECT_EQ(r.err, afterSizeQuery ? "Refused: " + named + c.reason + "\n"
                                  : "Cannot read " + named + ": " + c.reason + "; nothing was sent to the device\n");
  EXPECT_EQ(Requests(0x97).size(), 0u) << "a write reached the device";
  EXPECT_EQ(Requests(0x91).size(), 0u) << "a memory command came before the images were checked";
  EXPECT_TRUE(Dev->Nvr() == nvrBefore) << "NVR changed";
  EXPECT_TRUE(Dev->Fram() == framBefore) << "FRAM changed";
}

INSTANTIATE_TEST_SUITE_P(Write, BadImageTest, ::testing::ValuesIn(kBadImages),
                         [](const ::testing::TestParamInfo<BadImage>& info) { return std::string(info.param.name); });

// The images are taken whole before the first write: cutting the FRAM image
// while the NVR is being written changes nothing on the device.
TEST_F(ToolTest, ImagesAreTakenBeforeTheFirstWrite) {
  Start(600);
  const std::string nvr = PlaceImage(Dir.File("nvr.bin"), kArea, 4096, 3);
  const std::string fram = PlaceImage(Dir.File("fram.bin"), kArea, 32768, 4);
  // The device answers the later NVR writes only after the host's ENQ, so
  // the cut surely comes while the NVR area is still being written.
  Dev->AddFault({.kind = regemu::FaultKind::AckFirst, .command = 0x97, .occurrence = 2, .count = 30});
  std::thread cutter([&] {
    for (int i = 0; i < 20000 && Requests(0x97).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    truncate(Dir.File("fram.bin").c_str(), 1000);
  });
  const ProcessResult r = RunTool("W", Dir.File("nvr.bin"), Dir.File("fram.bin"));
  cutter.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(32768));
  EXPECT_EQ(ReadFile(Dir.File("fram.bin")).size(), 1000u) << "the cut did not happen";
  EXPECT_TRUE(AsString(Dev->Nvr()) == nvr);
  EXPECT_TRUE(AsString(Dev->Fram()) == fram);
}

// ---------------------------------------------------------------------------
// Write mode: an image longer than its area is sent in part, with a warning.

struct LongImage {
  const char* name;
  int nvrSize = kArea;
  int framSize = kArea;
  std::vector<std::string> warned;  // areas whose warning standard error holds
  bool force = false;               // ForceOtherModel = yes
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const LongImage& row, std::ostream* os) { *os << row.name; }

const LongImage kLongImages[] = {
    {.name = "exact_sizes_no_warning", .warned = {}},
    {.name = "fram_64k_image_for_32k_device_forced", .framSize = 65536, .warned = {"FRAM"}, .force = true},
    {.name = "fram_one_byte_long", .framSize = 32769, .warned = {"FRAM"}},
    {.name = "nvr_one_byte_long", .nvrSize = 4097, .warned = {"NVR"}},
    {.name = "both_long", .nvrSize = 8192, .framSize = 40000, .warned = {"NVR", "FRAM"}},
};

class LongImageTest : public ToolTest, public ::testing::WithParamInterface<LongImage> {};

TEST_P(LongImageTest, FirstBytesSentAndBothSizesNamed) {
  const LongImage& c = GetParam();
  Start(600);
  const std::string nvr = Dir.File("nvr.bin"), fram = Dir.File("fram.bin");
  const std::string nvrBytes = PlaceImage(nvr, c.nvrSize, 4096, 5);
  const std::string framBytes = PlaceImage(fram, c.framSize, 32768, 6);

  // Standard error holds only the warnings: no undo pair's lines.
  const ProcessResult r = RunTool("W", nvr, fram, std::string("Undo = no\n") + (c.force ? "ForceOtherModel = yes\n" : ""));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, WriteRunText(32768));
  std::string expected;
  for (const std::string& area : c.warned) {
    const bool isNvr = area == "NVR";
    const std::string size = isNvr ? "4096" : "32768";
    expected += "Warning: " + (isNvr ? nvr : fram) + " holds " +
                std::to_string((isNvr ? nvrBytes : framBytes).size()) + " bytes, more than the " + size +
                " bytes of the device's " + area + "; only its first " + size + " bytes are sent\n";
  }
  EXPECT_EQ(r.err, expected);
  EXPECT_TRUE(AsString(Dev->Nvr()) == nvrBytes.substr(0, 4096));
  EXPECT_TRUE(AsString(Dev->Fram()) == framBytes.substr(0, 32768));
}

INSTANTIATE_TEST_SUITE_P(Write, LongImageTest, ::testing::ValuesIn(kLongImages),
                         [](const ::testing::TestParamInfo<LongImage>& info) { return std::string(info.param.name); });

// A 64 KiB register's FRAM image for a 32 KiB register is another
// register's backup: refused after the size query, before the first write,
// with the device as it was.
TEST_F(ToolTest, OtherModelsFramImageIsRefusedWithTheDeviceUnchanged) {
  Start(600);
  const std::string nvr = PlaceImage(Dir.File("nvr.bin"), kArea, 4096, 5);
  const std::string fram = PlaceImage(Dir.File("fram.bin"), 65536, 32768, 6);
  const std::vector<uint8_t> nvrBefore = Dev->Nvr(), framBefore = Dev->Fram();
  const ProcessResult r = RunTool("W", Dir.File("nvr.bin"), Dir.File("fram.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Refused: " + Dir.File("fram.bin") + " holds 65536 bytes, the FRAM of the other model"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ForceOtherModel = yes"), std::string::npos) << r.err;
  EXPECT_TRUE(Requests(0x97).empty()) << "nothing is written";
  EXPECT_TRUE(Dev->Nvr() == nvrBefore);
  EXPECT_TRUE(Dev->Fram() == framBefore);
}

// ---------------------------------------------------------------------------
// Read mode: one file named twice is refused before the device is spoken to.

struct SameFile {
  const char* name;
  // Makes what the case needs under the folder and returns the two names.
  std::function<std::pair<std::string, std::string>(const TempDir&)> names;
  const char* reason;  // inside the parentheses of the refusal; "" = not refused
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const SameFile& row, std::ostream* os) { *os << row.name; }

const SameFile kSameFiles[] = {
    {.name = "same_name",
     .names = [](const TempDir& d) { return std::pair{d.File("old.bin"), d.File("old.bin")}; },
     .reason = "both name "},
    {.name = "same_name_not_yet_existing",
     .names = [](const TempDir& d) { return std::pair{d.File("new.bin"), d.File("new.bin")}; },
     .reason = "both name "},
    {.name = "dot_slash",
     .names = [](const TempDir& d) { return std::pair{d.File("old.bin"), d.File("./old.bin")}; },
     .reason = "both name "},
    {.name = "relative_and_absolute",
     .names = [](const TempDir& d) { return std::pair{fs::relative(d.File("new.bin")).string(), d.File("new.bin")}; },
     .reason = "both name "},
    {.name = "through_dot_dot",
     .names = [](const TempDir& d) { return std::pair{d.File("sub/../new.bin"), d.File("new.bin")}; },
     .reason = "both name "},
    {.name = "folder_through_a_link",
     .names =
         [](const TempDir& d) {
           fs::create_directory_symlink(d.File("sub"), d.File("sublink"));
           return std::pair{d.File("sub/new.bin"), d.File("sublink/new.bin")};
         },
     .reason = "both name "},
    {.name = "hard_link",
     .names =
         [](const TempDir& d) {
           fs::create_hard_link(d.File("old.bin"), d.File("hard.bin"));
           return std::pair{d.File("hard.bin"), d.File("old.bin")};
         },
     .reason = "one file under two names, hard links"},
    {.name = "symbolic_link",
     .names =
         [](const TempDir& d) {
           fs::create_symlink("old.bin", d.File("sym.bin"));
           return std::pair{d.File("old.bin"), d.File("sym.bin")};
         },
     .reason = "one file under two names, a symbolic link"},
    {.name = "symbolic_link_to_a_file_not_yet_existing",
     .names =
         [](const TempDir& d) {
           fs::create_symlink("new.bin", d.File("sym.bin"));
           return std::pair{d.File("sym.bin"), d.File("new.bin")};
         },
     .reason = "a symbolic link leads to the other name, "},
    // Two files that only look alike are read as usual.
    {.name = "case_differs_two_files",
     .names = [](const TempDir& d) { return std::pair{d.File("old.bin"), d.File("OLD.bin")}; },
     .reason = ""},
    {.name = "same_name_other_folder",
     .names = [](const TempDir& d) { return std::pair{d.File("old.bin"), d.File("sub/old.bin")}; },
     .reason = ""},
};

class SameFileTest : public ToolTest, public ::testing::WithParamInterface<SameFile> {};

TEST_P(SameFileTest, RefusedBeforeTheDeviceWithTheBackupKept) {
  const SameFile& c = GetParam();
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("old.bin"), "an earlier backup"));
  ASSERT_TRUE(fs::create_directory(Dir.File("sub")));
  const auto [nvr, fram] = c.names(Dir);
  const auto before = Snapshot(Dir.Path());

  const ProcessResult r = RunTool("R", nvr, fram);
  if (std::string(c.reason).empty()) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadRunText(32768));
    EXPECT_EQ(ReadFile(nvr), AsString(Dev->Nvr()));
    EXPECT_EQ(ReadFile(fram), AsString(Dev->Fram()));
    return;
  }
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const std::string refusal =
      "Refused: the NVR-File <" + nvr + "> and the FRAM-File <" + fram + "> are one file (" + c.reason;
  EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
  EXPECT_TRUE(Dev->Trace().empty()) << "the device was spoken to";
  auto after = Snapshot(Dir.Path());
  after.erase(Dir.File("memxfr.ini"));
  EXPECT_TRUE(after == before) << "a file was touched";
}

INSTANTIATE_TEST_SUITE_P(Read, SameFileTest, ::testing::ValuesIn(kSameFiles),
                         [](const ::testing::TestParamInfo<SameFile>& info) { return std::string(info.param.name); });

// The digest is written after the images, beside the FRAM image: an NVR
// image given its name would be overwritten by it.
TEST_F(ToolTest, NvrNamedAsTheDigestFileIsRefused) {
  Start(600);
  const std::string nvr = Dir.File("f.bin.sha256");
  ASSERT_TRUE(WriteFile(nvr, "an earlier NVR backup"));
  const ProcessResult r = RunTool("R", nvr, Dir.File("f.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("is the digest file of the FRAM-File"), std::string::npos) << r.err;
  EXPECT_TRUE(Dev->Trace().empty());
  EXPECT_EQ(ReadFile(nvr), "an earlier NVR backup");
  // Without the digest there is nothing to overwrite it.
  EXPECT_EQ(RunTool("R", nvr, Dir.File("f.bin"), "Digest = no\n").exitCode, 0);
}

// ---------------------------------------------------------------------------
// Verify and the NVR of a 64 KiB device.

std::string Inverse(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (const uint8_t b : bytes) s += static_cast<char>(~b);
  return s;
}

// The NVR of a 64 KiB device cannot be written: Verify compares what the
// restore leaves, the whole FRAM (its top 4 KiB included), and the restore
// completes.
TEST_F(ToolTest, VerifyOnA64KiBRestoreComparesTheFramAndCompletes) {
  Start(599);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), Inverse(Dev->Nvr())));
  const std::string fram = ImageBytes(65536, 7);
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const std::vector<uint8_t> nvrBefore = Dev->Nvr();
  // Without an undo pair the NVR image is written too, into the FRAM's top,
  // which the FRAM image then overwrites (with one it is left out:
  // test_undo.cpp).
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Verify = yes\nUndo = no\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, AreaText("Writing NVR", "Writed", 4096) + AreaText("Writing FRAM", "Writed", 65536) +
                       AreaText("Verifying FRAM", "Verified", 65536) + "Finished.\n");
  EXPECT_NE(r.err.find("the NVR is not restored on this device"), std::string::npos) << r.err;
  EXPECT_EQ(Requests(0x91).size(), 1024u) << "the FRAM read back once, whole";
  EXPECT_TRUE(Dev->Nvr() == nvrBefore);
  EXPECT_EQ(AsString(Dev->Fram()), fram);
}

// On a 32 KiB device the NVR is written for real: a difference found there
// is not blamed on the FRAM.
TEST_F(ToolTest, VerifyOfA32KiBDeviceDoesNotBlameTheFram) {
  Start(600);
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), ImageBytes(4096, 8)));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), ImageBytes(32768, 9)));
  // Spoil the NVR once verifying has begun; the first read waits for the
  // host's ENQ, which leaves time for it.
  Dev->AddFault({.kind = regemu::FaultKind::AckFirst, .command = 0x91, .occurrence = 1, .count = 2});
  std::thread spoiler([&] {
    for (int i = 0; i < 20000 && Requests(0x91).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Dev->SetNvr(std::vector<uint8_t>(4096, 0x5A));
  });
  // The spoiler waits for the first read: Verify's, without an undo read.
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Verify = yes\nUndo = no\n");
  spoiler.join();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Error verifying NVR: differs at offset "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("64 KiB"), std::string::npos) << r.err;
}

}  // namespace
