// The pair's commit against a crash (these tests run on Windows too): the
// commit is stopped before each of its file steps in turn, as a kill there
// would stop it, and the next run's recovery must leave the earlier pair
// with its digest or the new pair with its digest, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "CommitRecord.h"
#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// What is in the folder, by name: the whole state a run can find.
using TState = std::map<std::string, std::string>;

class PairCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("memxfr-commit-" + std::to_string(std::random_device {}()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    fs::remove_all(Dir);
  }

  std::string File(const std::string& name) const { return (Dir / name).string(); }

  TState State() const {
    TState state;
    for (const auto& e : fs::directory_iterator(Dir)) {
      if (e.is_directory()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      state[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(f), {});
    }
    return state;
  }

  void Put(const TState& state) const {
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    for (const auto& [name, bytes] : state) std::ofstream(Dir / name, std::ios::binary) << bytes;
  }

  // The folder after a whole commit of the new pair, from the state before.
  TState After(const TState& before, bool withDigest) const {
    TState state = before;
    state["n.bin"] = std::string(NewNvr.begin(), NewNvr.end());
    state["f.bin"] = std::string(NewFram.begin(), NewFram.end());
    state.erase("f.bin.sha256");
    if (withDigest) state["f.bin.sha256"] = DigestText(File("n.bin"), NewNvr, File("f.bin"), NewFram);
    return state;
  }

  TFileResult Commit(bool withDigest, const TCommitSeam& seam = {}) {
    return SavePair(File("n.bin"), NewNvr, File("f.bin"), NewFram, withDigest, nullptr, seam);
  }

  fs::path Dir;
  const std::vector<uint8_t> NewNvr = Bytes(4096, 1), NewFram = Bytes(32768, 2);
};

struct Before {
  const char* name;
  TState (*make)(const PairCommitTest& t);
};

const std::vector<uint8_t> OldNvr = Bytes(4096, 9), OldFram = Bytes(32768, 8);

const Before kBefore[] = {
    {"earlier_pair_with_digest",
     [](const PairCommitTest&) {
       return TState {{"n.bin", std::string(OldNvr.begin(), OldNvr.end())},
                      {"f.bin", std::string(OldFram.begin(), OldFram.end())},
                      {"f.bin.sha256", "an earlier digest\n"}};
     }},
    {"earlier_pair_without_digest",
     [](const PairCommitTest&) {
       return TState {{"n.bin", "old nvr"}, {"f.bin", "old fram"}};
     }},
    {"nothing_yet", [](const PairCommitTest&) { return TState {}; }},
};

// Stopped before step N, for every N of a commit: before the recovery the
// folder holds the earlier files, unless the record of the commit is
// there; after it, the earlier or the new state exactly, as the recovery
// says, and no side file.
TEST_F(PairCommitTest, AKillBeforeAnyStepIsFinishedOrUndoneByTheNextRun) {
  for (const bool withDigest : {true, false}) {
    for (const Before& before : kBefore) {
      SCOPED_TRACE(std::string(before.name) + (withDigest ? " digest" : " no digest"));
      const TState earlier = before.make(*this);
      const TState later = After(earlier, withDigest);
      // The steps of a whole commit, counted.
      Put(earlier);
      int steps = 0;
      const TCommitSeam counting = [&steps](int step, const char*, const std::string&) {
        steps = step;
        return TSeamAction::Go;
      };
      ASSERT_TRUE(Commit(withDigest, counting).Ok);
      EXPECT_EQ(State(), later);
      ASSERT_GT(steps, 5);
      int finished = 0;
      for (int stop = 1; stop <= steps; ++stop) {
        SCOPED_TRACE("stopped before step " + std::to_string(stop));
        Put(earlier);
        std::string stoppedAt;
        const TCommitSeam stopping = [stop, &stoppedAt](int step, const char* what, const std::string& path) {
          if (step != stop) return TSeamAction::Go;
          stoppedAt = std::string(what) + " " + path;
          return TSeamAction::Stop;
        };
        Commit(withDigest, stopping);  // a commit stopped among its last steps has done its work
        const TState killed = State();
        const bool recorded = killed.count(".f.bin.commit.partial") != 0;
        TState outputs = killed;
        std::erase_if(outputs, [](const auto& e) { return e.first[0] == '.'; });
        if (!recorded) {
          EXPECT_TRUE(outputs == earlier || outputs == later) << "no record, and a mix: " << stoppedAt;
        }
        const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
        ASSERT_NE(found.Done, TRecovery::TDone::Failed) << found.Reason;
        EXPECT_EQ(found.Done != TRecovery::TDone::Nothing, recorded);
        if (found.Done == TRecovery::TDone::Finished) {
          ++finished;
          EXPECT_EQ(State(), later) << stoppedAt;
          EXPECT_EQ(found.Nvr, File("n.bin"));
          EXPECT_EQ(found.WithDigest, withDigest);
        } else if (found.Done == TRecovery::TDone::RolledBack) {
          EXPECT_EQ(State(), earlier) << stoppedAt;
        } else {
          EXPECT_EQ(State(), outputs) << "what was whole stays, and the side files go: " << stoppedAt;
        }
      }
      EXPECT_GT(finished, 0) << "some kills fall after the record is written";
    }
  }
}

// A commit whose moves fail is undone at once; when undoing fails too, the
// record stays and the next run finishes the commit.
TEST_F(PairCommitTest, AFailedUndoLeavesTheRecordForTheNextRun) {
  const TState earlier = kBefore[0].make(*this);
  Put(earlier);
  // The NVR image moves in; the FRAM image's move fails, and so does
  // putting the earlier NVR image back.
  int nvrMoves = 0;
  const TCommitSeam failing = [this, &nvrMoves](int, const char* what, const std::string& path) {
    if (std::string(what) != "move" || !fs::exists(Dir / ".f.bin.commit.partial")) return TSeamAction::Go;
    if (path == File("f.bin")) return TSeamAction::Fail;
    return path == File("n.bin") && ++nvrMoves > 1 ? TSeamAction::Fail : TSeamAction::Go;
  };
  std::string failed;
  const TFileResult r = SavePair(File("n.bin"), NewNvr, File("f.bin"), NewFram, true, &failed, failing);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(failed, File("f.bin"));
  EXPECT_NE(r.Reason.find("the next run on these files finishes the commit or undoes it"), std::string::npos)
      << r.Reason;
  const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
  EXPECT_EQ(found.Done, TRecovery::TDone::Finished) << found.Reason;
  EXPECT_TRUE(State() == After(earlier, true));
}

// A move that fails before anything moved (a file another user owns in a
// sticky folder, say) undoes the commit without moving an earlier file that
// never moved, and leaves no side file.
TEST_F(PairCommitTest, AFailedFirstMoveLeavesTheEarlierPairAndNoSideFile) {
  const TState earlier = kBefore[0].make(*this);
  Put(earlier);
  const TCommitSeam failing = [this](int, const char* what, const std::string& path) {
    const bool recorded = fs::exists(Dir / ".f.bin.commit.partial");
    return recorded && std::string(what) == "remove" && path == File("f.bin.sha256") ? TSeamAction::Fail
                                                                                   : TSeamAction::Go;
  };
  const TFileResult r = Commit(true, failing);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Reason.find("putting the earlier files back failed too"), std::string::npos) << r.Reason;
  EXPECT_TRUE(State() == earlier);
}

// A record that is not one is not acted on: the reason is given, and the
// files stay as they are.
TEST_F(PairCommitTest, ARecordThatCannotBeReadIsNotActedOn) {
  TCommitRecord record;
  record.DigestText = DigestText(File("n.bin"), NewNvr, File("f.bin"), NewFram);
  record.Earlier[0] = record.Earlier[1] = true;
  record.KeptHex[0] = record.KeptHex[1] = std::string(64, 'c');
  const std::string good = CommitRecordText(record);
  TCommitRecord parsed;
  ASSERT_EQ(ParseCommitRecord(good, parsed), "");
  EXPECT_TRUE(parsed.Earlier[0] && parsed.Earlier[1] && !parsed.Earlier[2]);
  EXPECT_TRUE(parsed.WithDigest);
  EXPECT_EQ(parsed.NvrName, "n.bin");
  EXPECT_EQ(CommitRecordText(parsed), good);
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"empty", ""},
      {"cut_short", good.substr(0, good.size() - 1)},
      {"no_last_line", good.substr(0, good.rfind("commit"))},
      {"unknown_mark", good.substr(0, good.rfind("earlier=") + 8) + "NXD digest=write\n"},
      {"unknown_word", good.substr(0, good.rfind(" digest=")) + " digest=maybe\n"},
      {"garbage", std::string("\0\n\0\n\0\n", 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(ParseCommitRecord(row.text, parsed), "");
    Put({{"n.bin", "n"}, {"f.bin", "f"}, {".f.bin.commit.partial", row.text}});
    const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
    EXPECT_EQ(found.Done, TRecovery::TDone::Distrusted);
    EXPECT_NE(found.Reason.find(".f.bin.commit.partial cannot be used: "), std::string::npos) << found.Reason;
    EXPECT_EQ(State(), (TState {{"n.bin", "n"}, {"f.bin", "f"}, {".f.bin.commit.partial", row.text}}));
  }
}

// What killed runs left is removed: only the program's own side files of
// these outputs, never a file that merely looks alike.
TEST_F(PairCommitTest, LeftoversOfTheseOutputsAndOnlyTheyAreRemoved) {
  const TState kept = {{"n.bin", "n"},
                       {"f.bin", "f"},
                       {"n.bin.Ab12Cd", "a user's file, or an older version's"},
                       {".n.bin.mine.partial", "not a tag of the program"},
                       {".other.bin.new.partial", "beside another output"},
                       {".f.bin.lock.partial", "a lock file is never removed by a run that does not hold it"}};
  TState state = kept;
  for (const char* name : {".n.bin.new.partial", ".f.bin.old.partial", ".f.bin.sha256.new.partial",
                           ".n.bin.probe.partial", ".f.bin.commit-new.partial"}) {
    state[name] = "left by a killed run";
  }
  Put(state);
  const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
  EXPECT_EQ(found.Done, TRecovery::TDone::Nothing);
  EXPECT_EQ(State(), kept);
  EXPECT_EQ(found.Removed.size(), 5u);
  for (const std::string& name : found.Removed) EXPECT_EQ(name.rfind(Dir.string(), 0), 0u) << name;
}

// A record is evidence, never an order: one that names anything but this
// pair, or whose files are not there with its hashes, or that is torn,
// moves and removes nothing, neither the pair nor any file it names.
TEST_F(PairCommitTest, ARecordThatIsNotEvidenceMovesAndRemovesNothing) {
  ASSERT_TRUE(SavePair(File("n.bin"), NewNvr, File("f.bin"), NewFram, true).Ok);
  fs::create_directories(Dir / "elsewhere");
  std::ofstream(Dir / "elsewhere" / "victim", std::ios::binary) << "a neighbour's file";
  std::ofstream(Dir / "victim", std::ios::binary) << "another neighbour's file";
  const std::string nobody(64, 'a'), other(64, 'b');
  const std::string genuine = [&] {
    TCommitRecord r;
    r.DigestText = DigestText(File("n.bin"), NewNvr, File("f.bin"), NewFram);
    r.Earlier[0] = r.Earlier[1] = r.Earlier[2] = true;
    r.KeptHex[0] = r.KeptHex[1] = r.KeptHex[2] = nobody;
    return CommitRecordText(r);
  }();
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"names_a_file_in_another_folder",
       nobody + "  ../elsewhere/victim\n" + other + "  f.bin\ncommit earlier=--- digest=write\nkept - - -\n"},
      {"names_an_absolute_path",
       nobody + "  " + File("victim") + "\n" + other + "  f.bin\ncommit earlier=--- digest=remove\nkept - - -\n"},
      {"names_the_digest_as_an_image",
       nobody + "  f.bin.sha256\n" + other + "  f.bin\ncommit earlier=--- digest=write\nkept - - -\n"},
      {"hashes_that_match_nothing",
       nobody + "  n.bin\n" + other + "  f.bin\ncommit earlier=--- digest=write\nkept - - -\n"},
      {"torn_in_its_second_line", genuine.substr(0, 100)},
      {"torn_before_its_last_line_end", genuine.substr(0, genuine.size() - 1)},
      {"a_kept_hash_where_nothing_was_kept",
       nobody + "  n.bin\n" + other + "  f.bin\ncommit earlier=--- digest=write\nkept " + nobody + " - -\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(Dir / ".f.bin.commit.partial", std::ios::binary) << row.text;
    const TState before = State();
    const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
    EXPECT_EQ(found.Done, TRecovery::TDone::Distrusted) << found.Reason;
    EXPECT_NE(found.Reason.find(".f.bin.commit.partial cannot be used: "), std::string::npos) << found.Reason;
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ReadFileText(Dir / "elsewhere" / "victim"), "a neighbour's file");
    EXPECT_EQ(CheckAgainstDigest(File("n.bin"), File("f.bin")).State, TDigestCheck::TState::Match);
  }
}

// A commit stopped before its first move leaves a whole record; the pair
// beside it still matches its own digest, and that pair is kept: the
// commit is undone, never finished over it.
TEST_F(PairCommitTest, APairThatMatchesItsDigestIsNotReplacedOnARecordsWord) {
  const std::vector<uint8_t> oldNvr = Bytes(4096, 5), oldFram = Bytes(32768, 6);
  ASSERT_TRUE(SavePair(File("n.bin"), oldNvr, File("f.bin"), oldFram, true).Ok);
  const TState earlier = State();
  bool recorded = false;
  const TCommitSeam stopping = [&](int, const char* what, const std::string& path) {
    recorded = recorded || (std::string(what) == "flush" && path == File(".f.bin.commit.partial"));
    return recorded && std::string(what) == "remove" ? TSeamAction::Stop : TSeamAction::Go;
  };
  Commit(true, stopping);
  ASSERT_TRUE(fs::exists(Dir / ".f.bin.commit.partial"));
  const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
  EXPECT_EQ(found.Done, TRecovery::TDone::RolledBack) << found.Reason;
  EXPECT_EQ(State(), earlier);
}

// Side names are created, never found: a link or a folder planted under
// one is neither written through nor removed, and the commit names it.
TEST_F(PairCommitTest, WhatIsPlantedUnderASideNameIsNeverWrittenThroughNorRemoved) {
  for (const bool link : {true, false}) {
    for (const char* side : {".f.bin.new.partial", ".f.bin.old.partial", ".f.bin.sha256.new.partial",
                             ".f.bin.commit-new.partial"}) {
      SCOPED_TRACE(std::string(side) + (link ? " a link" : " a folder"));
      Put({{"n.bin", "earlier n"}, {"f.bin", "earlier f"}, {"victim", "a neighbour's file"}});
      std::error_code ec;
      if (link) fs::create_symlink(Dir / "victim", Dir / side, ec);
      else fs::create_directory(Dir / side, ec);
      if (ec) {
        std::cout << "[  SKIPPED ] no symbolic links here: " << ec.message() << "\n";
        break;
      }
      std::string failed;
      const TFileResult r = SavePair(File("n.bin"), NewNvr, File("f.bin"), NewFram, true, &failed);
      EXPECT_FALSE(r.Ok);
      EXPECT_NE(r.Reason.find(side), std::string::npos) << r.Reason;
      EXPECT_EQ(ReadFileText(Dir / "victim"), "a neighbour's file");
      EXPECT_TRUE(link ? fs::is_symlink(Dir / side) : fs::is_directory(Dir / side));
      EXPECT_EQ(ReadFileText(Dir / "f.bin"), "earlier f");
      EXPECT_EQ(ReadFileText(Dir / "n.bin"), "earlier n");
      const TRecovery found = RecoverInterruptedCommit(File("n.bin"), File("f.bin"));
      ASSERT_EQ(found.Foreign.size(), 1u);
      EXPECT_EQ(found.Foreign[0].rfind(File(side) + ": ", 0), 0u) << found.Foreign[0];
      EXPECT_TRUE(link ? fs::is_symlink(Dir / side) : fs::is_directory(Dir / side));
      fs::remove_all(Dir / side);
      EXPECT_EQ((State()), (TState {{"n.bin", "earlier n"}, {"f.bin", "earlier f"}, {"victim", "a neighbour's file"}}));
    }
  }
}

TEST(SideFileNames, StartWithADotAndEndInPartial) {
  EXPECT_EQ(SideFileName("n.bin", "new"), ".n.bin.new.partial");
  EXPECT_EQ(SideFileName("dir/sub/f.bin", "lock"), "dir/sub/.f.bin.lock.partial");
}

}  // namespace
