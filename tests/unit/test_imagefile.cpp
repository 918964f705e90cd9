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
#include "ImagePair.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder with one subfolder, "sub", and runs the image-file helpers on
// files made there. A typical test writes known bytes with Put, calls a helper, then checks its Ok
// and Reason, the bytes on disk through Contents, and the folder's names through Entries.
// StagedPairTest builds on this fixture with two existing targets: images are first staged as
// temporary files, then moved into place by CommitPair or dropped by DiscardStaged. Tables of
// cases drive the checks for loading, for creating a file and for two names of one file.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests run in parallel processes: a random name keeps them apart.
    Dir = fs::temp_directory_path() / ("memxfr-image-" + std::to_string(std::random_device{}()));
    // Makes Dir and "sub" in one call. The subfolder stays for the whole test, so the lists
    // expected from Entries include "sub".
    fs::create_directories(Dir / "sub");
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string File(const std::string& name) const { return (Dir / name).string(); }

  void Put(const std::string& name, std::size_t size) const {
    // Binary mode keeps Windows from turning a line feed byte into CR LF, which would change the
    // size. Opening the stream creates the file, so a size of 0 leaves an empty file rather than
    // none.
    std::ofstream f(Dir / name, std::ios::binary);
    // The bytes run 1, 8, 15 and so on, cut to eight bits (i = 37 gives 260, stored as 4). As 7 is
    // odd, the pattern repeats only after 256 bytes, so an image that starts at the wrong offset
    // does not compare equal.
    for (std::size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7 + 1));
  }

  // A file that cannot be opened gives "" just as an empty one does, so a test for absence needs
  // fs::exists or Entries instead.
  std::string Contents(const std::string& name) const {
    std::ifstream f(Dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Names in the folder, to see that no temporary file is left.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir)) out.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order; sorting lets the tests compare with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path Dir;
};

// Both marks are negative so that they cannot be taken for a size: the load test writes a file
// only when fileSize is 0 or more.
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
    // The folder case loads "sub" from SetUp; the other cases use their own name as the file name,
    // so "missing" is simply never written.
    const std::string path = c.fileSize == kFolder ? File("sub") : File(c.name);
    if (c.fileSize >= 0) Put(c.name, static_cast<std::size_t>(c.fileSize));
    errno = ENOTTY;  // a stale error from an earlier call must not show
    TImage image;
    const TFileResult r = LoadImageFile(path, 64, image);
    const std::string want = c.reason;
    if (want.empty()) {
      ASSERT_TRUE(r.Ok) << r.Reason;
      EXPECT_EQ(r.Reason, "");
      // FileSize is the size on disk, not the number of bytes loaded: the "longer" case gives 100
      // here while Bytes holds the first 64.
      EXPECT_EQ(image.FileSize, c.fileSize);
      EXPECT_EQ(std::string(image.Bytes.begin(), image.Bytes.end()), Contents(c.name).substr(0, 64));
    } else if (want == "*") {
      EXPECT_FALSE(r.Ok);
      EXPECT_FALSE(r.Reason.empty());
      // The system's wording differs between platforms, so it is only checked to be present and
      // not to be the short-file reason.
      EXPECT_EQ(r.Reason.find("holds"), std::string::npos) << r.Reason;
    } else {
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Reason, want);
    }
  }
}

TEST_F(ImageFileTest, ReplacementIsWholeAndLeavesNoTemporaryFile) {
  const uint8_t first[] = {1, 2, 3, 4, 5};
  // Shorter than the first image on purpose: writing over the old file in place would leave 9, 8,
  // 3, 4, 5.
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
  // A find that fails gives npos, which is also greater than 0, so this check means something only
  // together with the one before it.
  EXPECT_GT(r.Reason.find(" (creating"), 0u) << "the system's text comes first: " << r.Reason;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"sub"}));
}

// The old pair, and a new pair staged beside it.
class StagedPairTest : public ImageFileTest {
 protected:
  void SetUp() override {
    // The base must run first, since Put writes into the folder it makes.
    ImageFileTest::SetUp();
    Put("n.bin", 16);
    Put("f.bin", 64);
    OldNvr = Contents("n.bin");
    OldFram = Contents("f.bin");
  }

  // An ASSERT returns only from the function it stands in, so a failure here ends Stage and not
  // the test that called it.
  void Stage(TStagedFile& nvr, TStagedFile& fram) {
    TFileResult r = StageImage(File("n.bin"), NewNvr, sizeof NewNvr, nvr);
    ASSERT_TRUE(r.Ok) << r.Reason;
    r = StageImage(File("f.bin"), NewFram, sizeof NewFram, fram);
    ASSERT_TRUE(r.Ok) << r.Reason;
  }

  std::string OldNvr, OldFram;
  // The new images differ from the old ones in length (3 and 4 bytes against 16 and 64) and hold
  // no zero byte, so they can be compared with plain string literals.
  const uint8_t NewNvr[3] = {0xA1, 0xA2, 0xA3};
  const uint8_t NewFram[4] = {0xB1, 0xB2, 0xB3, 0xB4};
};

TEST_F(StagedPairTest, StagingLeavesTheTargetsAndCommitMovesBoth) {
  TStagedFile nvr, fram;
  Stage(nvr, fram);
  EXPECT_EQ(nvr.Target, File("n.bin"));
  EXPECT_TRUE(fs::exists(nvr.Temp));
  EXPECT_TRUE(fs::exists(fram.Temp));
  EXPECT_EQ(Contents("n.bin"), OldNvr);
  EXPECT_EQ(Contents("f.bin"), OldFram);
  // Filled beforehand to show that a successful commit clears the name.
  std::string failed = "stale";
  const TFileResult r = CommitPair(nvr, fram, false, &failed);
  ASSERT_TRUE(r.Ok) << r.Reason;
  EXPECT_EQ(failed, "");
  EXPECT_EQ(Contents("n.bin"), "\xA1\xA2\xA3");
  EXPECT_EQ(Contents("f.bin"), "\xB1\xB2\xB3\xB4");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

// The FRAM's move fails after the NVR's succeeded: the NVR goes back to
// what it was, or away where there was none.
TEST_F(StagedPairTest, AFailedSecondMoveLeavesTheOldPairAndNoTemporaryFile) {
  for (const bool nvrExisted : {true, false}) {
    SCOPED_TRACE(nvrExisted ? "an earlier NVR image" : "no earlier NVR image");
    if (!nvrExisted) fs::remove(Dir / "n.bin");
    TStagedFile nvr, fram;
    Stage(nvr, fram);
    // framFailed lets the seam refuse the move onto f.bin once only; a later move to that path
    // would go through. nvrMoved shows that the commit got as far as the NVR's move, so the checks
    // below test an undo and not an early refusal.
    bool nvrMoved = false, framFailed = false;
    const TCommitSeam failing = [&](int, const char* what, const std::string& path) {
      if (std::string(what) != "move") return TSeamAction::Go;
      if (path == File("n.bin")) nvrMoved = true;
      if (path != File("f.bin") || framFailed) return TSeamAction::Go;
      framFailed = true;
      return TSeamAction::Fail;
    };
    std::string failed;
    const TFileResult r = CommitPair(nvr, fram, false, &failed, failing);
    EXPECT_TRUE(nvrMoved);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Reason.find("failed by a test"), std::string::npos) << r.Reason;
    EXPECT_EQ(failed, File("f.bin"));
    if (nvrExisted) {
      EXPECT_EQ(Contents("n.bin"), OldNvr);
    } else {
      EXPECT_FALSE(fs::exists(Dir / "n.bin"));
    }
    EXPECT_EQ(Contents("f.bin"), OldFram);
    EXPECT_EQ(Entries(), nvrExisted ? (std::vector<std::string>{"f.bin", "n.bin", "sub"})
                                    : (std::vector<std::string>{"f.bin", "sub"}));
    Put("n.bin", 16);
  }
}

// A FRAM target that has become a folder is found before anything moves.
TEST_F(StagedPairTest, ATargetThatCannotBeReplacedMovesNothing) {
  TStagedFile nvr, fram;
  Stage(nvr, fram);
  fs::remove(Dir / "f.bin");
  // The folder is made after staging, so the commit has to find it, and it is not empty, so it
  // cannot be replaced like a file.
  fs::create_directories(Dir / "f.bin" / "inside");
  std::string failed;
  const TFileResult r = CommitPair(nvr, fram, false, &failed);
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Reason.empty());
  EXPECT_EQ(failed, File("f.bin"));
  EXPECT_EQ(Contents("n.bin"), OldNvr);
  EXPECT_TRUE(fs::exists(Dir / "f.bin" / "inside"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

TEST_F(StagedPairTest, AFailedFirstMoveLeavesBothTargetsAndNoTemporaryFile) {
  TStagedFile nvr, fram;
  Stage(nvr, fram);
  fs::remove(Dir / "n.bin");
  fs::create_directories(Dir / "n.bin" / "inside");
  std::string failed;
  const TFileResult r = CommitPair(nvr, fram, false, &failed);
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.Reason.empty());
  EXPECT_EQ(failed, File("n.bin"));
  EXPECT_EQ(Contents("f.bin"), OldFram);
  // Here "n.bin" is the folder put in the target's place; the list shows that neither temporary
  // file is left.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

TEST_F(StagedPairTest, DiscardRemovesTheTemporaryFileAndToleratesNothingStaged) {
  TStagedFile nvr, fram;
  Stage(nvr, fram);
  DiscardStaged(nvr);
  DiscardStaged(fram);
  DiscardStaged(fram);           // already gone
  DiscardStaged(TStagedFile {});  // never staged
  EXPECT_EQ(Contents("n.bin"), OldNvr);
  EXPECT_EQ(Contents("f.bin"), OldFram);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

// A caller that commits after a failed stage: nothing moves, and the image
// that was staged does not stay behind.
TEST_F(StagedPairTest, CommittingWithOneImageNotStagedMovesNothing) {
  TStagedFile nvr, fram;
  Stage(nvr, fram);
  DiscardStaged(nvr);
  TStagedFile unstaged;
  // With a Target but an empty Temp this is what a failed stage leaves, and the commit can still
  // name the file that failed.
  unstaged.Target = nvr.Target;
  std::string failed;
  const TFileResult r = CommitPair(unstaged, fram, false, &failed);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(failed, File("n.bin"));
  EXPECT_EQ(Contents("n.bin"), OldNvr);
  EXPECT_EQ(Contents("f.bin"), OldFram);
  // The FRAM's temporary file was still there before the commit, so this list shows that the
  // refused commit removed it.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

TEST_F(StagedPairTest, StagingInAMissingFolderFailsAndStagesNothing) {
  TStagedFile staged;
  const TFileResult r = StageImage(File("missing/n.bin"), NewNvr, sizeof NewNvr, staged);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Reason.find("(creating a temporary file beside it)"), std::string::npos) << r.Reason;
  EXPECT_EQ(staged.Temp, "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"f.bin", "n.bin", "sub"}));
}

TEST_F(ImageFileTest, CheckCanCreateTellsWhetherAFileCanBeMadeThere) {
  struct Row {
    const char* name;
    const char* path;
    bool ok;
  };
  // Serves two rows: as a file that may be replaced, and as a plain file wrongly used as a folder
  // in "old.bin/new.bin".
  Put("old.bin", 4);
  const Row rows[] = {
      {"new_file", "new.bin", true},
      {"existing_file", "old.bin", true},
      {"new_file_in_subfolder", "sub/new.bin", true},
      {"missing_folder", "missing/new.bin", false},
      {"folder_named_as_the_file", "sub", false},
      {"a_file_used_as_a_folder", "old.bin/new.bin", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TFileResult result = CheckCanCreate(File(r.path));
    EXPECT_EQ(result.Ok, r.ok) << result.Reason;
    EXPECT_EQ(result.Reason.empty(), r.ok) << result.Reason;
  }
  // The check must leave no trace: a file made only to try the path would show up here or in
  // "sub".
  EXPECT_EQ(Entries(), (std::vector<std::string>{"old.bin", "sub"}));
  EXPECT_TRUE(fs::is_empty(Dir / "sub"));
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
    // Joining paths with / does not tidy them, so "./x.bin" and "sub/../x.bin" reach the check as
    // spelled.
    const TFileResult r = CheckTwoFiles((Dir / c.a).string(), (Dir / c.b).string());
    EXPECT_EQ(r.Ok, c.names == Names::TwoFiles) << r.Reason;
    EXPECT_EQ(r.Reason.empty(), c.names == Names::TwoFiles) << r.Reason;
    // The rows share names: without this, the x.bin made for "same_name" would still exist in
    // "same_name_not_yet_existing". Removing a file that was never made is not an error.
    fs::remove(Dir / c.a);
  }
}

}  // namespace
