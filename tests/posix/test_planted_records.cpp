// Whole-program rows for what a neighbour can plant beside the pairs the
// tool keeps: a record with the real hashes of a good pair beside an undo
// pair (which the next restore's finisher looks at) or beside the images
// (which mode V looks at), and the kept names planted as links.
#include <unistd.h>

#include <filesystem>
#include <map>

#include "CommitRecord.h"
#include "Digest.h"
#include "ImagePair.h"
#include "Sha256.h"
#include "ToolFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Hex(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class PlantedRecords : public ToolTest {
 public:
  // A good pair under nvr and fram, with its digest.
  void GoodPair(const std::string& nvr, const std::string& fram) {
    const std::vector<uint8_t> n(4096, 0x31), f(32768, 0x42);
    ASSERT_TRUE(SavePair(nvr, n, fram, f, true).Ok);
  }

  // A record with the pair's real NVR hash as new, and its FRAM and digest
  // as the earlier files (earlier=-FD): obeyed, it removes the NVR image.
  void PlantRealHashes(const std::string& nvr, const std::string& fram) {
    TCommitRecord r;
    r.DigestText = DigestTextOfHashes(nvr, Hex(ReadFile(nvr)), fram, std::string(64, 'e'));
    r.Earlier[1] = r.Earlier[2] = true;
    r.KeptHex[1] = Hex(ReadFile(fram));
    r.KeptHex[2] = Hex(ReadFile(DigestFileName(fram)));
    ASSERT_TRUE(WriteFile(SideFileName(fram, "commit"), CommitRecordText(r)));
  }

  // earlier=NFD with the pair's real hashes as the kept ones, and the kept
  // names planted as links to a file outside.
  void PlantLinkedKeptFiles(const std::string& nvr, const std::string& fram) {
    TCommitRecord r;
    r.DigestText = DigestTextOfHashes(nvr, std::string(64, 'd'), fram, std::string(64, 'e'));
    const std::string names[] = {nvr, fram, DigestFileName(fram)};
    for (int i = 0; i < 3; ++i) {
      r.Earlier[i] = true;
      r.KeptHex[i] = Hex(ReadFile(names[i]));
      ASSERT_EQ(symlink(Dir.File("victim").c_str(), SideFileName(names[i], "old").c_str()), 0);
    }
    ASSERT_TRUE(WriteFile(SideFileName(fram, "commit"), CommitRecordText(r)));
  }

  // Every file of the folder (links by where they lead), by name.
  std::map<std::string, std::string> Folder() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name == "memxfr.ini" || name.find(".lock.partial") != std::string::npos) continue;
      all[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : ReadFile(e.path().string());
    }
    return all;
  }
};

// The next restore's finisher looks at an undo pair with a planted record:
// the pair is left whole, the record is named, and the restore goes on
// with an undo pair of its own.
TEST_F(PlantedRecords, TheFinisherNeverRemovesNorReplacesAGoodUndoPair) {
  struct Row {
    const char* name;
    void (PlantedRecords::*plant)(const std::string&, const std::string&);
  };
  const Row rows[] = {{"real_hashes_earlier_-FD", &PlantedRecords::PlantRealHashes},
                      {"earlier_NFD_kept_names_linked_outside", &PlantedRecords::PlantLinkedKeptFiles}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Dir.Path());
    fs::create_directories(Dir.Path());
    Start(600);
    ASSERT_TRUE(WriteFile(Dir.File("victim"), "a neighbour's file"));
    const std::string stem = Dir.File("f.bin.undo-20260101T000000Z");
    GoodPair(stem + ".nvr.bin", stem + ".bin");
    (this->*row.plant)(stem + ".nvr.bin", stem + ".bin");
    ASSERT_TRUE(WriteFile(Dir.File("n.bin"), std::string(4096, '\x11')));
    ASSERT_TRUE(WriteFile(Dir.File("f.bin"), std::string(32768, '\x22')));
    const auto before = Folder();
    const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(".f.bin.undo-20260101T000000Z.bin.commit.partial cannot be used: "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("was undone"), std::string::npos) << r.err;
    EXPECT_EQ(CheckAgainstDigest(stem + ".nvr.bin", stem + ".bin").State, TDigestCheck::TState::Match);
    const auto after = Folder();
    for (const auto& [name, bytes] : before) {
      EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " was moved, removed or changed";
    }
    EXPECT_EQ(ReadFile(Dir.File("victim")), "a neighbour's file");
    Srv->Stop();
  }
}

// The same record beside the images: a comparison leaves the pair whole,
// and never calls it the earlier pair.
TEST_F(PlantedRecords, ACompareBesideAPlantedRecordLeavesThePairWhole) {
  Start(600);
  ASSERT_EQ(RunTool("R", Dir.File("n.bin"), Dir.File("f.bin")).exitCode, 0);
  PlantRealHashes(Dir.File("n.bin"), Dir.File("f.bin"));
  const auto before = Folder();
  const ProcessResult v = RunTool("V", Dir.File("n.bin"), Dir.File("f.bin"));
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_NE(v.err.find(".f.bin.commit.partial cannot be used: "), std::string::npos) << v.err;
  EXPECT_EQ(v.err.find("the earlier pair"), std::string::npos) << v.err;
  EXPECT_EQ(Folder(), before);
}

}  // namespace
