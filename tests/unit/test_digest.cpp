// The digest file of a backup (these tests run on Windows too): the lines it
// holds, and how a pair on disk checks against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Digest.h"
#include "Sha256.h"

namespace {

namespace fs = std::filesystem;

// Byte i is i * 31 + seed modulo 256, so seed 1 gives 1, 32, 63 and so on. The same seed rebuilds
// the same image, and two images whose seeds differ modulo 256 differ at each position.
std::vector<uint8_t> Image(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

std::string Hex(const std::vector<uint8_t>& v) { return Sha256Hex(v.data(), v.size()); }

// Public: the table of spoilt backups below works through it.
class DigestTest : public ::testing::Test {
 public:
  // The random suffix keeps test processes running at the same time out of each other's folders.
  // Creating `sub` creates `Dir` on the way; the tests that use `sub/` paths rely on it being
  // there.
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("memxfr-digest-" + std::to_string(std::random_device{}()));
    fs::create_directories(Dir / "sub");
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string File(const std::string& name) const { return (Dir / name).string(); }

  // Opening truncates, so a second call replaces the whole file, and the stream closes on return,
  // before a check reads it. Binary mode keeps Windows from turning each 0x0A byte into two, which
  // would change the digest.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(Dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Binary mode here keeps line ends exactly as the test wrote them. The string goes out by its
  // length, so a NUL inside it is written too.
  void PutText(const std::string& name, const std::string& text) const {
    std::ofstream f(Dir / name, std::ios::binary);
    f << text;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream f(Dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // A backup as read mode leaves it: both images and the digest file.
  void Backup(const std::string& nvr, const std::string& fram) const {
    Put(nvr, Nvr);
    Put(fram, Fram);
    // Both images go to disk first, then the digest is written from the same bytes in memory.
    const TFileResult r = WriteDigestFile(File(nvr), Nvr, File(fram), Fram);
    // A fatal assertion returns from this helper only; the calling test carries on after it.
    ASSERT_TRUE(r.Ok) << r.Reason;
  }

  fs::path Dir;
  // The two images differ in size as well as in seed, so neither can pass for the other.
  const std::vector<uint8_t> Nvr = Image(4096, 1);
  const std::vector<uint8_t> Fram = Image(32768, 2);
};

TEST_F(DigestTest, NamesTheDigestFileAfterTheFramImage) {
  EXPECT_EQ(DigestFileName("fram.bin"), "fram.bin.sha256");
  // The suffix is appended to the path as given, so the folder stays and the digest lies beside
  // the FRAM image.
  EXPECT_EQ(DigestFileName(File("sub/f")), File("sub/f") + ".sha256");
}

// The names as seen from the FRAM image's folder, where sha256sum -c runs.
TEST_F(DigestTest, TextHasTheNvrLineThenTheFramLineWithNamesFromTheFramFolder) {
  struct Row {
    const char* nvr;
    const char* fram;
    const char* nvrName;  // as written in the first line
  };
  // The NVR name is relative to the FRAM image's folder: with the FRAM image in `sub`, `n.bin` one
  // level up becomes `../n.bin`. The last row shows that `sub/..` is folded away.
  const Row rows[] = {
      {"n.bin", "f.bin", "n.bin"},
      {"sub/n.bin", "sub/f.bin", "n.bin"},
      {"sub/n.bin", "f.bin", "sub/n.bin"},
      {"n.bin", "sub/f.bin", "../n.bin"},
      {"sub/../n.bin", "f.bin", "n.bin"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.nvr) + " + " + r.fram);
    const std::string text = DigestText(File(r.nvr), Nvr, File(r.fram), Fram);
    // The digest lies in the FRAM image's own folder, so the second line needs the bare file name
    // whatever the path.
    const std::string framBase = fs::path(r.fram).filename().string();
    EXPECT_EQ(text, Hex(Nvr) + "  " + r.nvrName + "\n" + Hex(Fram) + "  " + framBase + "\n");
  }
}

TEST_F(DigestTest, AWrittenPairChecksAndSoDoesARenamedOne) {
  Backup("n.bin", "f.bin");
  EXPECT_EQ(Contents("f.bin.sha256"), DigestText(File("n.bin"), Nvr, File("f.bin"), Fram));
  TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
  EXPECT_EQ(c.State, TDigestCheck::TState::Match) << c.Reason;
  EXPECT_EQ(c.Reason, "");
  EXPECT_EQ(c.DigestFile, File("f.bin.sha256"));
  // The lines are taken by role, not by the names inside.
  fs::rename(Dir / "n.bin", Dir / "sub/nvr-copy.bin");
  fs::rename(Dir / "f.bin", Dir / "sub/fram-copy.bin");
  // The digest has to move along with the FRAM image, because it is looked up by that image's name
  // plus `.sha256`. Its lines still say `n.bin` and `f.bin`.
  fs::rename(Dir / "f.bin.sha256", Dir / "sub/fram-copy.bin.sha256");
  c = CheckAgainstDigest(File("sub/nvr-copy.bin"), File("sub/fram-copy.bin"));
  EXPECT_EQ(c.State, TDigestCheck::TState::Match) << c.Reason;
}

// A backup without a digest is a state of its own, with no reason text, distinct from a failed
// check.
TEST_F(DigestTest, NoDigestFileIsAbsent) {
  Put("n.bin", Nvr);
  Put("f.bin", Fram);
  const TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
  EXPECT_EQ(c.State, TDigestCheck::TState::Absent);
  EXPECT_EQ(c.Reason, "");
}

TEST_F(DigestTest, AChangedTruncatedOrSwappedImageIsAMismatchNamingWhatIsWrong) {
  struct Row {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so each one reaches the files
    // and images through the fixture passed to it.
    void (*spoil)(DigestTest& t);
    std::string reason;  // with <N>, <F> and <D> for the files' paths
  };
  const std::string framLine = "<F> does not match <D>: it was changed or truncated after the backup";
  const Row rows[] = {
      {"fram_byte_changed",
       [](DigestTest& t) {
         std::vector<uint8_t> f = t.Fram;
         // One flipped bit is the smallest possible change: this byte goes from 0x42 to 0x43 and
         // the length stays 32768.
         f[22976] ^= 0x01;
         t.Put("f.bin", f);
       },
       framLine},
      {"fram_truncated",
       [](DigestTest& t) { t.Put("f.bin", std::vector<uint8_t>(t.Fram.begin(), t.Fram.end() - 1)); },
       framLine},
      {"fram_longer",
       [](DigestTest& t) {
         std::vector<uint8_t> f = t.Fram;
         f.push_back(0);
         t.Put("f.bin", f);
       },
       framLine},
      // The NVR of another backup, with its own digest beside it.
      {"nvr_from_another_backup",
       [](DigestTest& t) { t.Put("n.bin", Image(4096, 9)); },
       "<N> does not match the NVR line of <D>: it is not the NVR image of this backup"},
      {"both_changed",
       [](DigestTest& t) {
         t.Put("n.bin", Image(4096, 9));
         t.Put("f.bin", Image(32768, 9));
       },
       "neither <N> nor <F> matches <D>: the digest belongs to another backup, or both images were changed after it"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Writing the whole backup again undoes the damage of the row before, so each row is spoilt
    // from a matching pair.
    Backup("n.bin", "f.bin");
    r.spoil(*this);
    std::string want = r.reason;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string> {"<N>", File("n.bin")}, {"<F>", File("f.bin")}, {"<D>", File("f.bin.sha256")}}) {
      // A row need not use all three placeholders, hence the test for npos. Only the first
      // occurrence is replaced, so a reason may hold each placeholder once at most.
      if (const std::size_t at = want.find(key); at != std::string::npos) want.replace(at, key.size(), value);
    }
    const TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
    EXPECT_EQ(c.State, TDigestCheck::TState::Mismatch);
    EXPECT_EQ(c.Reason, want);
  }
}

TEST_F(DigestTest, AMissingImageIsAMismatchWithTheSystemsReason) {
  Backup("n.bin", "f.bin");
  fs::remove(Dir / "n.bin");
  const TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
  EXPECT_EQ(c.State, TDigestCheck::TState::Mismatch);
  // `rfind` with position 0 matches only at the start, making this a prefix test. The system's own
  // wording follows the prefix and differs between platforms, so it is not compared.
  EXPECT_EQ(c.Reason.rfind(File("n.bin") + " cannot be read to check it against " + File("f.bin.sha256") + ": ", 0), 0u)
      << c.Reason;
}

TEST_F(DigestTest, ADigestFileThatIsNotADigestOfAPairIsUnusable) {
  const std::string good = DigestText(File("n.bin"), Nvr, File("f.bin"), Fram);
  // The + 1 keeps the newline with the NVR line, so the rows can join whole lines in any order.
  const std::string nvrLine = good.substr(0, good.find('\n') + 1);
  const std::string framLine = good.substr(nvrLine.size());
  struct Row {
    const char* name;
    std::string text;
    const char* why;
  };
  const Row rows[] = {
      {"empty", "", "it holds 0 lines, not the 2 of an NVR and a FRAM image"},
      {"one_line", nvrLine, "it holds 1 line, not the 2 of an NVR and a FRAM image"},
      {"three_lines", good + nvrLine, "it holds 3 lines, not the 2 of an NVR and a FRAM image"},
      {"short_digest", nvrLine.substr(1) + framLine, "line 1 is not \"<64 hex digits>  <file name>\""},
      {"not_hex", std::string(64, 'g') + "  n.bin\n" + framLine, "line 1 is not \"<64 hex digits>  <file name>\""},
      {"no_name", nvrLine + Hex(Fram) + "  \n", "line 2 is not \"<64 hex digits>  <file name>\""},
      {"binary_garbage", std::string("\x7f" "ELF\x02\x01\x01\0\n\x01\n", 11), "line 1 is not \"<64 hex digits>  <file name>\""},
  };
  // Both images are intact, so the digest file alone decides the result.
  Put("n.bin", Nvr);
  Put("f.bin", Fram);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PutText("f.bin.sha256", r.text);
    const TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
    EXPECT_EQ(c.State, TDigestCheck::TState::Unusable);
    EXPECT_EQ(c.Reason, File("f.bin.sha256") + " cannot be used: " + r.why);
  }
  // The file has to go first, since a folder cannot be created under a name that a file holds.
  fs::remove(Dir / "f.bin.sha256");
  fs::create_directory(Dir / "f.bin.sha256");
  const TDigestCheck folder = CheckAgainstDigest(File("n.bin"), File("f.bin"));
  EXPECT_EQ(folder.State, TDigestCheck::TState::Unusable);
  EXPECT_EQ(folder.Reason, File("f.bin.sha256") + " cannot be used: it is not a file");
}

// What sha256sum accepts besides its own output: upper-case digits, the
// binary marker, and lines ended on Windows.
TEST_F(DigestTest, ADigestEditedOnWindowsOrWrittenInBinaryModeStillChecks) {
  std::string upper = Hex(Nvr);
  // The cast matters because `toupper` is undefined for negative values other than EOF, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Put("n.bin", Nvr);
  Put("f.bin", Fram);
  // The first line has the binary marker, a space and an asterisk, and the second the usual two
  // spaces, so one file covers both forms. Both end in CR LF, and the CR must not count as part of
  // the name.
  PutText("f.bin.sha256", upper + " *n.bin\r\n" + Hex(Fram) + "  f.bin\r\n");
  const TDigestCheck c = CheckAgainstDigest(File("n.bin"), File("f.bin"));
  EXPECT_EQ(c.State, TDigestCheck::TState::Match) << c.Reason;
}

}  // namespace
