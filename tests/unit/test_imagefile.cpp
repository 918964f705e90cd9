// The image-file helpers on the platform's own file calls (these tests run on
// Windows too): what a load gives, how a replacement fails, and when two
// names are one file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "ImageFile.h"

namespace {

namespace fs = std::filesystem;

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests run in parallel processes: a random name keeps them apart.
    Dir = fs::temp_directory_path() / ("memxfr-image-" + std::to_string(std::random_device{}()));
    fs::create_directories(Dir / "sub");
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string File(const std::string& name) const { return (Dir / name).string(); }

  void Put(const std::string& name, std::size_t size) const {
    std::ofstream f(Dir / name, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7 + 1));
  }

  std::string Contents(const std::string& name) const {
    std::ifstream f(Dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Names in the folder, to see that no temporary file is left.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path Dir;
};

constexpr long kMissing = -1;  // file sizes: no such file
constexpr long kFolder = -2;   // a folder in the file's place

struct LoadCase {
  const char* name;
  long fileSize;       // or kMissing, kFolder
  const char* reason;  // the whole reason; "" = Ok, "*" = the system's text
};

const LoadCase kLoads[] = {
    {.name = "exact", .fileSize = 64, .reason = ""},
    {.name = "longer", .fileSize = 100, .reason = ""},
    {.name = "one_byte_short", .fileSize = 63, .reason = "holds 63 of 64 bytes"},
    {.name = "empty", .fileSize = 0, .reason = "holds 0 of 64 bytes"},
    {.name = "missing", .fileSize = kMissing, .reason = "*"},
    {.name = "folder", .fileSize = kFolder, .reason = "*"},
};

TEST_F(ImageFileTest, LoadGivesTheFirstBytesOrTheReason) {
  for (const LoadCase& c : kLoads) {
    SCOPED_TRACE(c.name);
    const std::string path = c.fileSize == kFolder ? File("sub") : File(c.name);
    if (c.fileSize >= 0) Put(c.name, static_cast<std::size_t>(c.fileSize));
    errno = ENOTTY;  // a stale error from an earlier call must not show
    TImage image;
    const TFileResult r = LoadImageFile(path, 64, image);
    const std::string want = c.reason;
    if (want.empty()) {
      ASSERT_TRUE(r.Ok) << r.Reason;
      EXPECT_EQ(r.Reason, "");
      EXPECT_EQ(image.FileSize, c.fileSize);
      EXPECT_EQ(std::string(image.Bytes.begin(), image.Bytes.end()), Contents(c.name).substr(0, 64));
    } else if (want == "*") {
      EXPECT_FALSE(r.Ok);
      EXPECT_FALSE(r.Reason.empty());
      EXPECT_EQ(r.Reason.find("holds"), std::string::npos) << r.Reason;
    } else {
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Reason, want);
    }
  }
}

TEST_F(ImageFileTest, ReplacementIsWholeAndLeavesNoTemporaryFile) {
  const uint8_t first[] = {1, 2, 3, 4, 5};
  const uint8_t second[] = {9, 8};
  ASSERT_TRUE(WriteImageAtomically(File("img.bin"), first, sizeof first).Ok);
  const TFileResult r = WriteImageAtomically(File("img.bin"), second, sizeof second);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(Contents("img.bin"), std::string("\x09\x08"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"img.bin", "sub"}));
}

TEST_F(ImageFileTest, ReplacementInAMissingFolderSaysWhichStepFailed) {
  const uint8_t data[] = {1};
  errno = 0;
  const TFileResult r = WriteImageAtomically(File("no-such-folder/img.bin"), data, sizeof data);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Reason.find("(creating a temporary file beside it)"), std::string::npos) << r.Reason;
  EXPECT_GT(r.Reason.find(" (creating"), 0u) << "the system's text comes first: " << r.Reason;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"sub"}));
}

enum class Made { Existing, Absent };
enum class Names { OneFile, TwoFiles };  // what the two names name

struct TwoNames {
  const char* name;
  const char* a;
  const char* b;
  Made made;  // whether file a is made first
  Names names;
};

const TwoNames kPairs[] = {
    {.name = "same_name", .a = "x.bin", .b = "x.bin", .made = Made::Existing, .names = Names::OneFile},
    {.name = "same_name_not_yet_existing", .a = "x.bin", .b = "x.bin", .made = Made::Absent, .names = Names::OneFile},
    {.name = "dot_folder", .a = "x.bin", .b = "./x.bin", .made = Made::Absent, .names = Names::OneFile},
    {.name = "through_dot_dot", .a = "sub/../x.bin", .b = "x.bin", .made = Made::Existing, .names = Names::OneFile},
    {.name = "two_names", .a = "x.bin", .b = "y.bin", .made = Made::Existing, .names = Names::TwoFiles},
    {.name = "same_name_two_folders", .a = "x.bin", .b = "sub/x.bin", .made = Made::Absent, .names = Names::TwoFiles},
};

TEST_F(ImageFileTest, TwoNamesForOneFileAreFound) {
  for (const TwoNames& c : kPairs) {
    SCOPED_TRACE(c.name);
    if (c.made == Made::Existing) Put(c.a, 4);
    const TFileResult r = CheckTwoFiles((Dir / c.a).string(), (Dir / c.b).string());
    EXPECT_EQ(r.Ok, c.names == Names::TwoFiles) << r.Reason;
    EXPECT_EQ(r.Reason.empty(), c.names == Names::TwoFiles) << r.Reason;
    fs::remove(Dir / c.a);
  }
}

}  // namespace
