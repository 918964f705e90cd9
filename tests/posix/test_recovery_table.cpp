// The one recovery routine against every name a pair's commit uses, each
// in turn (and every two of them together) made hostile: missing, the
// program's own with the right bytes or with other bytes, another user's,
// a link leading outside, a FIFO a writer holds open, a folder. Each is
// combined with each form of the record. The assertions are the
// invariants, whatever the routine chose to do: nothing outside the
// pair's names is touched, no link is followed, nothing it is not its own
// is moved or removed, no FIFO stops it, a pair that matches its digest
// survives, and a record it does not act on leaves everything as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "CommitRecord.h"
#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"
#include "Sha256.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(std::size_t size, uint8_t seed) {
  std::string v(size, '\0');
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<char>(i * 7 + seed);
  return v;
}

std::string Hex(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// NewBytes: the program's own file with the bytes the valid record gives
// as new for the name (its staged file's, for an image or the digest).
enum class TForm { Missing, Good, NewBytes, OtherBytes, OtherUser, LinkOutside, Fifo, Folder };
const TForm kForms[] = {TForm::Missing,   TForm::Good,        TForm::NewBytes, TForm::OtherBytes,
                        TForm::OtherUser, TForm::LinkOutside, TForm::Fifo,     TForm::Folder};

const char* FormName(TForm f) {
  switch (f) {
    case TForm::Missing: return "missing";
    case TForm::Good: return "ours_and_good";
    case TForm::NewBytes: return "ours_with_the_new_bytes";
    case TForm::OtherBytes: return "ours_other_bytes";
    case TForm::OtherUser: return "another_users";
    case TForm::LinkOutside: return "link_outside";
    case TForm::Fifo: return "fifo";
    case TForm::Folder: return "folder";
  }
  return "";
}

enum class TRecordForm { None, Valid, OtherGoodHashes, Torn };
const TRecordForm kRecordForms[] = {TRecordForm::None, TRecordForm::Valid, TRecordForm::OtherGoodHashes,
                                    TRecordForm::Torn};
const char* RecordFormName(TRecordForm f) {
  switch (f) {
    case TRecordForm::None: return "no_record";
    case TRecordForm::Valid: return "valid_record";
    case TRecordForm::OtherGoodHashes: return "record_naming_other_good_files";
    case TRecordForm::Torn: return "torn_record";
  }
  return "";
}

// Every name the commit protocol uses for the pair n.bin, f.bin.
const char* const kNames[] = {"n.bin",
                              "f.bin",
                              "f.bin.sha256",
                              ".n.bin.new.partial",
                              ".f.bin.new.partial",
                              ".f.bin.sha256.new.partial",
                              ".n.bin.old.partial",
                              ".f.bin.old.partial",
                              ".f.bin.sha256.old.partial",
                              ".f.bin.commit.partial",
                              ".f.bin.commit-new.partial",
                              ".f.bin.lock.partial",
                              ".f.bin.probe.partial"};

// What a name is, as far as the invariants care.
struct TEntry {
  char Kind = '-';  // f: plain file, l: link, p: FIFO, d: folder
  std::string Bytes;  // of a plain file; where a link leads
  uid_t Owner = 0;
  bool operator==(const TEntry&) const = default;
};
using TSnapshot = std::map<std::string, TEntry>;

TSnapshot Snap(const std::string& folder) {
  TSnapshot s;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string path = e.path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    TEntry entry;
    entry.Owner = st.st_uid;
    if (S_ISLNK(st.st_mode)) {
      entry.Kind = 'l';
      entry.Bytes = fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode)) {
      entry.Kind = 'p';
    } else if (S_ISDIR(st.st_mode)) {
      entry.Kind = 'd';
    } else {
      entry.Kind = 'f';
      entry.Bytes = ReadFile(path);
    }
    s[e.path().filename().string()] = entry;
  }
  return s;
}

// The table's folder: in memory where the system keeps such a folder, as
// the routine flushes its folder thousands of times over the table.
class TTableDir {
 public:
  TTableDir() {
    const fs::path memory = "/dev/shm";
    std::error_code ec;
    const fs::path base = fs::is_directory(memory, ec) && access(memory.c_str(), W_OK) == 0
                              ? memory
                              : fs::temp_directory_path();
    std::string pattern = (base / "memxfr-table-XXXXXX").string();
    if (mkdtemp(pattern.data())) Dir = pattern;
  }
  ~TTableDir() {
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
  TTableDir(const TTableDir&) = delete;
  TTableDir& operator=(const TTableDir&) = delete;
  const std::string& Path() const { return Dir; }
  std::string File(const std::string& name) const { return Dir + "/" + name; }

 private:
  std::string Dir;
};

class RecoveryTable : public ::testing::Test {
 public:
  std::string File(const std::string& name) const { return Dir.File(name); }

  // The good pair in place, and what the record form puts beside it: a
  // commit of a new pair staged with the earlier files kept, nothing moved.
  void Base(TRecordForm record) {
    ASSERT_FALSE(Dir.Path().empty() || Outside.Path().empty()) << "no temporary folder";
    fs::remove_all(Dir.Path());
    fs::create_directories(Dir.Path());
    WriteFile(File("n.bin"), Nvr);
    WriteFile(File("f.bin"), Fram);
    WriteFile(File("f.bin.sha256"), DigestOf(Nvr, Fram));
    if (record == TRecordForm::None) return;
    if (record == TRecordForm::Valid || record == TRecordForm::Torn) {
      WriteFile(File(".n.bin.new.partial"), NewNvr);
      WriteFile(File(".f.bin.new.partial"), NewFram);
      WriteFile(File(".f.bin.sha256.new.partial"), DigestOf(NewNvr, NewFram));
      for (const char* name : {"n.bin", "f.bin", "f.bin.sha256"}) {
        link(File(name).c_str(), SideFileName(File(name), "old").c_str());
      }
    }
    const std::string text = RecordText(record);
    WriteFile(File(".f.bin.commit.partial"), record == TRecordForm::Torn ? text.substr(0, text.size() / 2) : text);
  }

  std::string DigestOf(const std::string& nvr, const std::string& fram) const {
    return DigestTextOfHashes(File("n.bin"), Hex(nvr), File("f.bin"), Hex(fram));
  }

  std::string RecordText(TRecordForm form) const {
    TCommitRecord r;
    if (form == TRecordForm::OtherGoodHashes) {
      // The pair's own NVR hash as new, another FRAM, and the pair's FRAM
      // and digest as the earlier files: obeyed, it would remove n.bin.
      r.DigestText = DigestOf(Nvr, NewFram);
      r.Earlier[1] = r.Earlier[2] = true;
      r.KeptHex[1] = Hex(Fram);
      r.KeptHex[2] = Hex(DigestOf(Nvr, Fram));
    } else {
      r.DigestText = DigestOf(NewNvr, NewFram);
      r.Earlier[0] = r.Earlier[1] = r.Earlier[2] = true;
      r.KeptHex[0] = Hex(Nvr);
      r.KeptHex[1] = Hex(Fram);
      r.KeptHex[2] = Hex(DigestOf(Nvr, Fram));
    }
    return CommitRecordText(r);
  }

  // The bytes the name holds in a genuine commit of this record form.
  std::string GoodBytes(const std::string& name) const {
    if (name == "n.bin" || name == ".n.bin.old.partial") return Nvr;
    if (name == "f.bin" || name == ".f.bin.old.partial") return Fram;
    if (name == "f.bin.sha256" || name == ".f.bin.sha256.old.partial") return DigestOf(Nvr, Fram);
    if (name == ".n.bin.new.partial") return NewNvr;
    if (name == ".f.bin.new.partial") return NewFram;
    if (name == ".f.bin.sha256.new.partial") return DigestOf(NewNvr, NewFram);
    if (name == ".f.bin.commit.partial") return RecordText(TRecordForm::Valid);
    return {};
  }

  static std::string NewName(const std::string& target) { return "." + target + ".new.partial"; }

  // Makes name hostile in the given form; false when this machine cannot.
  bool Plant(const std::string& name, TForm form) {
    const std::string path = File(name);
    fs::remove_all(path);
    switch (form) {
      case TForm::Missing: return true;
      case TForm::Good: return WriteFile(path, GoodBytes(name));
      case TForm::NewBytes: {
        const std::string fresh = GoodBytes(NewName(name));
        return WriteFile(path, fresh.empty() ? GoodBytes(name) : fresh);
      }
      case TForm::OtherBytes: return WriteFile(path, "other bytes under " + name);
      case TForm::OtherUser:
        return WriteFile(path, GoodBytes(name)) && chown(path.c_str(), kNobody, kNobody) == 0;
      case TForm::LinkOutside: return symlink(Victim().c_str(), path.c_str()) == 0;
      case TForm::Fifo: {
        if (mkfifo(path.c_str(), 0600) != 0) return false;
        // A writer that never writes: a read of it would wait for ever.
        Writers.push_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        return Writers.back() >= 0;
      }
      case TForm::Folder: return fs::create_directory(path);
    }
    return false;
  }

  void CloseWriters() {
    for (const int fd : Writers) close(fd);
    Writers.clear();
  }

  std::string Victim() const { return Outside.File("victim"); }

  // Judged only where both images are plain files: the test itself must not
  // wait on a FIFO.
  bool GoodPairInPlace() const {
    const TSnapshot s = Snap(Dir.Path());
    for (const char* name : {"n.bin", "f.bin", "f.bin.sha256"}) {
      if (!s.count(name) || s.at(name).Kind != 'f') return false;
    }
    return CheckAgainstDigest(File("n.bin"), File("f.bin")).State == TDigestCheck::TState::Match;
  }

  // One row: the record form, then each planted name; the routine run and
  // the invariants checked.
  void Row(TRecordForm record, const std::vector<std::pair<std::string, TForm>>& planted) {
    Base(record);
    WriteFile(Victim(), "a neighbour's file");
    for (const auto& [name, form] : planted) ASSERT_TRUE(Plant(name, form)) << name << " " << FormName(form);
    const TSnapshot before = Snap(Dir.Path());
    const bool goodBefore = GoodPairInPlace();
    const std::string nvrBefore = goodBefore ? ReadFile(File("n.bin")) : "";
    const std::string framBefore = goodBefore ? ReadFile(File("f.bin")) : "";
    const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));  // the run ends
    CloseWriters();
    const TSnapshot after = Snap(Dir.Path());
    EXPECT_EQ(ReadFile(Victim()), "a neighbour's file") << "a link was followed";
    EXPECT_EQ(Snap(Outside.Path()).size(), 1u) << "something outside the pair's names was made";
    for (const auto& [name, entry] : after) {
      // A name appears only as a commit's move makes it: an image or its
      // digest, from a file of the program's own.
      if (before.count(name)) continue;
      const bool target = name == "n.bin" || name == "f.bin" || name == "f.bin.sha256";
      EXPECT_TRUE(target && entry.Kind == 'f' && entry.Owner == geteuid()) << name << " appeared";
      EXPECT_TRUE(entry.Bytes == GoodBytes(name) || entry.Bytes == GoodBytes(NewName(name))) << name;
    }
    for (const auto& [name, entry] : before) {
      // What is not the program's own plain file stays exactly as it was.
      if (entry.Kind != 'f' || entry.Owner != geteuid()) {
        ASSERT_TRUE(after.count(name)) << name << " (not the program's own) was moved or removed";
        EXPECT_EQ(after.at(name), entry) << name << " (not the program's own) was changed";
      }
    }
    if (found.Done == TRecovery::TDone::Distrusted) {
      // The record and everything it names stay as evidence.
      EXPECT_EQ(after, before) << found.Reason;
      EXPECT_FALSE(found.Reason.empty());
    }
    // A finished commit leaves the recorded pair with its digest; one undone
    // leaves the earlier state, which for the valid record is a whole pair.
    if (found.Done == TRecovery::TDone::Finished ||
        (found.Done == TRecovery::TDone::RolledBack && record == TRecordForm::Valid)) {
      EXPECT_TRUE(GoodPairInPlace()) << "the recovery left no whole pair";
    }
    if (goodBefore) {
      EXPECT_TRUE(GoodPairInPlace()) << "a good pair was spoiled; " << found.Reason;
      const bool same = ReadFile(File("n.bin")) == nvrBefore && ReadFile(File("f.bin")) == framBefore;
      const bool recordedNew = ReadFile(File("n.bin")) == NewNvr && ReadFile(File("f.bin")) == NewFram;
      EXPECT_TRUE(same || (record == TRecordForm::Valid && recordedNew)) << "the good pair was replaced";
    }
  }

  // Every row of one and two planted names in the forms chosen, under each
  // record form.
  int RunAll(const std::function<bool(TForm, TForm)>& wanted) {
    int rows = 0;
    const std::size_t names = std::size(kNames);
    for (const TRecordForm record : kRecordForms) {
      for (std::size_t a = 0; a < names; ++a) {
        for (const TForm fa : kForms) {
          for (std::size_t b = a; b < names; ++b) {
            for (const TForm fb : kForms) {
              if (b == a && fb != kForms[0]) continue;  // b == a: the row of one name
              if (!wanted(fa, b == a ? fa : fb)) continue;
              std::vector<std::pair<std::string, TForm>> planted {{kNames[a], fa}};
              if (b != a) planted.emplace_back(kNames[b], fb);
              std::string trace = RecordFormName(record);
              for (const auto& [name, form] : planted) trace += std::string(" ") + name + "=" + FormName(form);
              SCOPED_TRACE(trace);
              Row(record, planted);
              ++rows;
              if (HasFailure()) return rows;
            }
          }
        }
      }
    }
    return rows;
  }

  static constexpr uid_t kNobody = 65534;
  TTableDir Dir, Outside;
  std::vector<int> Writers;
  const std::string Nvr = Bytes(4096, 1), Fram = Bytes(8192, 2);
  const std::string NewNvr = Bytes(4096, 3), NewFram = Bytes(8192, 4);
};

TEST_F(RecoveryTable, EveryOneAndTwoHostileNamesUnderEveryRecordForm) {
  const int rows = RunAll([](TForm a, TForm b) { return a != TForm::OtherUser && b != TForm::OtherUser; });
  EXPECT_GT(rows, 4 * 13 * 7);
}

TEST_F(RecoveryTable, AnotherUsersFileUnderAnyNameIsNeverTakenForTheProgramsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to a second user";
  const int rows = RunAll([](TForm a, TForm b) { return a == TForm::OtherUser || b == TForm::OtherUser; });
  EXPECT_GT(rows, 4 * 13);
}

// The attacks that broke the finisher, on the routine itself: a good pair
// with a planted record is neither removed nor replaced, and the record is
// named.
TEST_F(RecoveryTable, APlantedRecordBesideAGoodPairMovesNothing) {
  struct Attack {
    const char* name;
    std::function<void(RecoveryTable&)> plant;
  };
  const Attack attacks[] = {
      {"real_hashes_earlier_-FD", [](RecoveryTable&) {}},
      {"earlier_NFD_with_old_names_as_links",
       [](RecoveryTable& t) {
         TCommitRecord r;
         r.DigestText = t.DigestOf(t.NewNvr, t.NewFram);
         r.Earlier[0] = r.Earlier[1] = r.Earlier[2] = true;
         r.KeptHex[0] = Hex(t.Nvr);
         r.KeptHex[1] = Hex(t.Fram);
         r.KeptHex[2] = Hex(t.DigestOf(t.Nvr, t.Fram));
         WriteFile(t.File(".f.bin.commit.partial"), CommitRecordText(r));
         for (const char* name : {".n.bin.old.partial", ".f.bin.old.partial", ".f.bin.sha256.old.partial"}) {
           symlink(t.Victim().c_str(), t.File(name).c_str());
         }
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    Base(TRecordForm::OtherGoodHashes);
    WriteFile(Victim(), "a neighbour's file");
    attack.plant(*this);
    const TSnapshot before = Snap(Dir.Path());
    const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
    EXPECT_EQ(found.Done, TRecovery::TDone::Distrusted) << found.Reason;
    EXPECT_NE(found.Reason.find(".f.bin.commit.partial cannot be used: "), std::string::npos) << found.Reason;
    EXPECT_EQ(Snap(Dir.Path()), before);
    EXPECT_EQ(ReadFile(Victim()), "a neighbour's file");
  }
}

}  // namespace
