// The one routine that finishes or undoes a pair's commit from its record:
// the commit's own, when a move fails, and the next run's, when a kill cut
// the commit off, for the images a read saves and for undo pairs alike.
// Every name the record names is looked at before anything moves: each is
// absent, or the program's own file holding the bytes the record gives for
// it, or nothing is moved or removed at all.
#include <string>

#include "PairRecovery.h"
#include "TempFiles.h"
#include "Sha256.h"

namespace {

constexpr std::size_t kLongestText = 16384;  // of a record or a digest

// Every name of the pair, as found before a way is chosen.
struct TFound {
  TNameFacts Target[kOutputs], New[kOutputs], Old[kOutputs];
  TNameFacts Record;
};

TFound Survey(const TOutputs& o) {
  TFound f;
  for (int i = 0; i < kOutputs; ++i) {
    f.Target[i] = FactsOfName(o.Target[i], i == kDigest ? kLongestText : 0);
    f.New[i] = FactsOfName(o.New(i));
    f.Old[i] = FactsOfName(o.Old(i));
  }
  f.Record = FactsOfName(o.Record(), kLongestText);
  return f;
}

// Empty when the file may be moved or removed as the program's own: a plain
// file of this user under one name, or another name of twin (an earlier
// file kept beside its target before the commit moved it).
std::string OwnReason(const TNameFacts& f, const TNameFacts* twin = nullptr) {
  if (twin && twin->Exists && f.Identity == twin->Identity) return {};
  if (!f.NotPlain.empty()) return f.NotPlain;
  if (f.Links == 1) return {};
  return "it has " + std::to_string(f.Links) + " names (hard links), so it is not a file of the program's own";
}

// The hash of what the commit puts in place of each output; empty for a
// digest that the commit removes.
std::string NewHash(const TCommitRecord& record, int i) {
  if (i == kNvr) return record.NvrHex;
  if (i == kFram) return record.FramHex;
  if (!record.WithDigest) return {};
  return Sha256Hex(reinterpret_cast<const uint8_t*>(record.DigestText.data()), record.DigestText.size());
}

bool Holds(const TNameFacts& f, const std::string& hex) { return !hex.empty() && f.Sha256 == hex; }

// Whether output i's target holds the earlier file the record kept: its
// hash, or (a record without the hashes) the kept file itself, unmoved.
bool HoldsKept(const TCommitRecord& record, const TFound& f, int i) {
  if (!record.Earlier[i]) return false;
  if (f.Old[i].Exists && f.Old[i].Identity == f.Target[i].Identity) return true;
  return Holds(f.Target[i], record.KeptHex[i]);
}

// The outputs the record speaks of: the digest is none of its own when it
// is the NVR image's name (Digest = no).
int OutputsOfRecord(const TOutputs& o) { return o.DigestIsNvr() ? kDigest : kOutputs; }

// Empty when the record is whole, the program's own and names this pair.
std::string ReadRecord(const TOutputs& o, const TFound& f, TCommitRecord& record) {
  if (std::string why = OwnReason(f.Record); !why.empty()) return why;
  if (f.Record.Sha256.empty()) return "it cannot be read";
  if (f.Record.Text.empty() && f.Record.Sha256 != Sha256Hex(nullptr, 0)) return "it is too long to be a record";
  if (std::string why = ParseCommitRecord(f.Record.Text, record); !why.empty()) return why;
  const std::string ours = DigestTextOfHashes(o.Target[kNvr], record.NvrHex, o.Target[kFram], record.FramHex);
  if (record.DigestText != ours) return "it names other files than " + o.Target[kNvr] + " and " + o.Target[kFram];
  return {};
}

// Empty when a side name is absent or the program's own file with the bytes
// the record gives for it (hex; any, for a kept file the record has no
// hash of); else why not.
std::string SideReason(const std::string& name, const TNameFacts& side, const TNameFacts* twin, bool named,
                       const std::string& hex) {
  if (!side.Exists) return {};
  if (!named) return name + ": the record keeps nothing under this name";
  if (std::string why = OwnReason(side, twin); !why.empty()) return name + ": " + why;
  if (twin && twin->Exists && side.Identity == twin->Identity) return {};
  if (!hex.empty() && side.Sha256 != hex) return name + ": it does not hold the bytes the record gives for it";
  return {};
}

// Empty when every name the record names is absent or holds what the
// record says: a target the new file or the earlier one, a staged file the
// new one, a kept file the earlier one.
std::string Verify(const TOutputs& o, const TCommitRecord& record, const TFound& f) {
  for (int i = 0; i < OutputsOfRecord(o); ++i) {
    const TNameFacts& t = f.Target[i];
    if (t.Exists && !Holds(t, NewHash(record, i)) && !HoldsKept(record, f, i)) {
      return o.Target[i] + ": " + (t.Sha256.empty() && !t.NotPlain.empty() ? t.NotPlain
                                                                            : "it holds bytes the record gives no hash for");
    }
    const std::string fresh = NewHash(record, i);
    if (std::string why = SideReason(o.New(i), f.New[i], nullptr, !fresh.empty(), fresh); !why.empty()) return why;
    if (std::string why = SideReason(o.Old(i), f.Old[i], &t, record.Earlier[i], record.KeptHex[i]); !why.empty()) {
      return why;
    }
    if (record.Earlier[i] && record.KeptHex[i].empty() && f.Old[i].Exists && f.Old[i].Identity != t.Identity) {
      return o.Old(i) + ": the record gives no hash for it";
    }
  }
  return {};
}

// Whether the targets are a pair that matches the digest beside it.
bool GoodPair(const TOutputs& o, const TFound& f) {
  const TNameFacts &n = f.Target[kNvr], &fr = f.Target[kFram], &d = f.Target[kDigest];
  if (o.DigestIsNvr() || n.Sha256.empty() || fr.Sha256.empty() || d.Text.empty()) return false;
  std::string nvrHex, framHex, nvrName, wantNvr, wantFram, wantName;
  if (!ParseDigestText(d.Text, nvrHex, framHex, &nvrName).empty()) return false;
  ParseDigestText(DigestTextOfHashes(o.Target[kNvr], n.Sha256, o.Target[kFram], fr.Sha256), wantNvr, wantFram,
                  &wantName);
  return nvrHex == n.Sha256 && framHex == fr.Sha256 && nvrName == wantName;
}

// The ways open, from names already verified.
struct TWays {
  bool Forward = true, Back = true;
  bool AllNew = true, NothingMoved = true;
};

TWays Weigh(const TOutputs& o, const TCommitRecord& record, const TFound& f) {
  TWays w;
  for (int i = 0; i < OutputsOfRecord(o); ++i) {
    const TNameFacts& t = f.Target[i];
    const std::string fresh = NewHash(record, i);
    const bool placed = Holds(t, fresh), kept = HoldsKept(record, f, i);
    const bool removable = !t.Exists || OwnReason(t, &f.Old[i]).empty();
    w.Forward = w.Forward && (fresh.empty() ? removable : placed || (f.New[i].Exists && removable));
    w.AllNew = w.AllNew && (fresh.empty() ? !t.Exists : placed);
    if (record.Earlier[i]) {
      w.Back = w.Back && (kept || (f.Old[i].Exists && !record.KeptHex[i].empty() && removable));
      w.NothingMoved = w.NothingMoved && kept;
    } else {
      w.Back = w.Back && (!t.Exists || (placed && removable));
      w.NothingMoved = w.NothingMoved && !t.Exists;
    }
  }
  return w;
}

// A step on a name surveyed as was, taken only while the name is still
// that file.
std::string Unchanged(const std::string& path, const TNameFacts& was) {
  const TNameFacts now = FactsOfName(path);
  if (now.Exists == was.Exists && now.Identity == was.Identity) return {};
  return path + " changed while the commit was settled; it was left as it is";
}

std::string MoveSurveyed(const TOutputs& o, const std::string& from, const TNameFacts& was, const std::string& to) {
  if (std::string why = Unchanged(from, was); !why.empty()) return why;
  return o.Steps->Move(from, to);
}

std::string RemoveSurveyed(const TOutputs& o, const std::string& path, const TNameFacts& was) {
  if (!was.Exists) return {};
  if (std::string why = Unchanged(path, was); !why.empty()) return why;
  return o.Steps->Remove(path);
}

// The record is done with: removed once the moves it covers are on disk,
// then the earlier files kept for it.
std::string CloseRecord(const TOutputs& o, const TFound& f) {
  if (std::string why = FlushFolders(o); !why.empty()) return why;
  if (std::string why = RemoveSurveyed(o, o.Record(), f.Record); !why.empty()) return why;
  if (std::string why = o.Steps->Flush(o.Record()); !why.empty()) return why;
  for (int i = 0; i < OutputsOfRecord(o); ++i) RemoveSurveyed(o, o.Old(i), f.Old[i]);
  return {};
}

// Every step may be repeated: a run that finds the record does it again.
TFailure RollForward(const TOutputs& o, const TCommitRecord& record, const TFound& f) {
  // The earlier digest goes first: no digest beside a pair half moved is
  // better than the other pair's.
  const bool digestPlaced = Holds(f.Target[kDigest], NewHash(record, kDigest));
  if (!o.DigestIsNvr() && (!record.WithDigest || (f.New[kDigest].Exists && !digestPlaced))) {
    if (std::string why = RemoveSurveyed(o, o.Target[kDigest], f.Target[kDigest]); !why.empty()) return {kDigest, why};
  }
  for (const int i : {kNvr, kFram, kDigest}) {
    // A staged file goes in even over the same bytes: the earlier run may
    // have held them too. A target of another user that holds them stays.
    const bool placed = Holds(f.Target[i], NewHash(record, i));
    if (NewHash(record, i).empty() || !f.New[i].Exists || (placed && !OwnReason(f.Target[i], &f.Old[i]).empty())) {
      continue;
    }
    if (std::string why = MoveSurveyed(o, o.New(i), f.New[i], o.Target[i]); !why.empty()) return {i, why};
  }
  if (std::string why = CloseRecord(o, f); !why.empty()) return {kFram, why};
  return {};
}

// Puts back what was there before: the earlier file kept, or no file where
// there was none. Only what the commit itself put in place is removed, and
// an earlier file still in place (never moved) is left where it is.
TFailure RollBack(const TOutputs& o, const TCommitRecord& record, const TFound& f) {
  for (int i = 0; i < OutputsOfRecord(o); ++i) {
    std::string why;
    if (!record.Earlier[i]) {
      why = RemoveSurveyed(o, o.Target[i], f.Target[i]);
    } else if (!HoldsKept(record, f, i)) {
      why = MoveSurveyed(o, o.Old(i), f.Old[i], o.Target[i]);
    }
    if (!why.empty()) return {i, why};
  }
  for (int i = 0; i < kOutputs; ++i) RemoveSurveyed(o, o.New(i), f.New[i]);
  TFound after = f;
  for (int i = 0; i < kOutputs; ++i) {
    if (record.Earlier[i] && !HoldsKept(record, f, i)) after.Old[i] = {};  // moved into place
  }
  if (std::string why = CloseRecord(o, after); !why.empty()) return {kFram, why};
  return {};
}

TSettled Distrusted(const TOutputs& o, const std::string& why) {
  TSettled s;
  s.Done = TRecovery::TDone::Distrusted;
  s.Distrust = o.Record() + " cannot be used: " + why;
  return s;
}

// The record read and every name it names checked; empty, or why the record
// is not evidence.
std::string Examine(const TOutputs& o, const TFound& f, TCommitRecord& record) {
  if (std::string why = ReadRecord(o, f, record); !why.empty()) return why;
  return Verify(o, record, f);
}

// Undoes what is left after a way forward that failed, unless the pair in
// place is a good one that is not the earlier pair.
TFailure UndoWhatIsLeft(const TOutputs& o, const TCommitRecord& record) {
  const TFound f = Survey(o);
  TCommitRecord again;
  if (std::string why = Examine(o, f, again); !why.empty()) return {kFram, why};
  const TWays ways = Weigh(o, record, f);
  if (GoodPair(o, f) && !ways.NothingMoved) return {kFram, "the pair in place matches its own digest, and stays"};
  if (!ways.Back) return {kFram, "the earlier files are not all there"};
  return RollBack(o, record, f);
}

}  // namespace

TSettled SettleRecordedCommit(const TOutputs& o, bool committing) {
  const TFound f = Survey(o);
  if (!f.Record.Exists) return {};
  TCommitRecord record;
  if (std::string why = Examine(o, f, record); !why.empty()) return Distrusted(o, why);
  const TWays ways = Weigh(o, record, f);
  const bool good = GoodPair(o, f);
  // A pair that matches its own digest is the outcome of a commit, or the
  // earlier state: any other is not what the record speaks of.
  if (good && !ways.AllNew && !ways.NothingMoved) {
    return Distrusted(o, o.Target[kNvr] + " and " + o.Target[kFram] +
                             " match their own digest, and are neither the pair it records nor the files it says were there before");
  }
  if (!ways.Forward && !ways.Back) {
    return Distrusted(o, "neither the new files it records nor the earlier ones are all there with the hashes it "
                         "gives");
  }
  TSettled s;
  s.WithDigest = record.WithDigest;
  // An earlier pair still whole beside a commit that moved nothing stays.
  if (ways.Forward && (committing || !(ways.Back && ways.NothingMoved && good))) {
    s.Forward = RollForward(o, record, f);
    s.Done = TRecovery::TDone::Finished;
    if (!s.Forward.Failed()) return s;
  }
  s.Back = UndoWhatIsLeft(o, record);
  s.Done = s.Back.Failed() ? TRecovery::TDone::Failed : TRecovery::TDone::RolledBack;
  return s;
}

namespace {

// What killed runs left beside the outputs: removed (when clear) if it is
// the program's own, named if not.
void SortLeftovers(const TOutputs& o, bool clear, TRecovery& found) {
  for (const std::string& target : o.Target) {
    const TNameFacts twin = FactsOfName(target);
    for (const char* tag : {"new", "old", "probe", "commit-new"}) {
      const std::string side = SideFileName(target, tag);
      const TNameFacts facts = FactsOfName(side);
      if (!facts.Exists) continue;
      if (std::string foreign = OwnReason(facts, std::string(tag) == "old" ? &twin : nullptr); !foreign.empty()) {
        found.Foreign.push_back(side + ": " + foreign);
      } else if (clear && RemoveFile(side).empty()) {
        found.Removed.push_back(side);
      }
    }
  }
}

}  // namespace

TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile, const TCommitSeam& seam) {
  const THeldInterruptions held;
  TRecovery found;
  TSteps steps(seam);
  const TOutputs o = OutputsOf(nvrFile, framFile, steps);
  const TSettled settled = SettleRecordedCommit(o, false);
  found.Done = settled.Done;
  found.WithDigest = settled.WithDigest;
  if (settled.Done != TRecovery::TDone::Nothing && settled.Done != TRecovery::TDone::Distrusted) found.Nvr = nvrFile;
  if (settled.Done == TRecovery::TDone::Distrusted) found.Reason = settled.Distrust;
  if (settled.Done == TRecovery::TDone::Finished) found.Reason = settled.Forward.Reason;
  if (settled.Done == TRecovery::TDone::Failed) {
    const std::string forward = settled.Forward.Failed() ? settled.Forward.Reason : "the new files are not all there";
    found.Reason = "it could not be finished (" + forward + ") nor undone (" + o.Target[settled.Back.Output] + ": " +
                   settled.Back.Reason + ")";
  }
  // A record not acted on keeps every file it might need.
  SortLeftovers(o, found.Done != TRecovery::TDone::Distrusted && found.Done != TRecovery::TDone::Failed, found);
  return found;
}
