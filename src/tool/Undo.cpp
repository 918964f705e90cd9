// The undo pair's names, its files and the command that puts it back.
#include "Undo.h"

#include <filesystem>
#include <set>

#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"
#include "OutputLock.h"
#include "Platform.h"
#include "Report.h"
#include "ShellWords.h"

namespace {

// "20261216T101500Z": short, and sorting as the time does; the report's
// time to the second, without its separators.
std::string StampOf(std::chrono::system_clock::time_point t) {
  const std::string iso = IsoUtcText(t);  // "2026-12-16T10:15:00.123Z"
  std::string stamp;
  for (const char c : iso.substr(0, 19)) {
    if (c != '-' && c != ':') stamp += c;
  }
  return stamp + "Z";
}

// Where the FRAM image's name starts: after its folder.
std::size_t BaseStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

// folder + name, with a separator between them when folder has none at its
// end; a folder written with backslashes gets one.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsPathSeparator(folder.back())) return folder + name;
  return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + name;
}

TUndoNames NamesFor(const std::string& stem) {
  const std::string fram = stem + ".bin";
  return {stem + ".nvr.bin", fram, DigestFileName(fram), UnfinishedRecordName(fram)};
}

// Whether any name of the pair, or of its commit, is taken: a pair is
// never saved over a record left there, nor over what such a record names.
bool AnyExists(const TUndoNames& names) {
  for (const std::string* name : {&names.Nvr, &names.Fram, &names.Digest}) {
    if (NameExists(*name)) return true;
    for (const char* tag : {"new", "old"}) {
      if (NameExists(SideFileName(*name, tag))) return true;
    }
  }
  return NameExists(SideFileName(names.Fram, "commit"));
}

constexpr int kMostPairsPerSecond = 1000;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "20261216T101500Z", "...Z-2", then ".till-07" or nothing.
bool IsStampAndRegister(const std::string& text) {
  const std::string stamp = text.substr(0, 16);
  if (stamp.size() != 16 || !AllDigits(stamp.substr(0, 8)) || stamp[8] != 'T' || !AllDigits(stamp.substr(9, 6)) ||
      stamp[15] != 'Z') {
    return false;
  }
  const std::size_t dot = text.find('.', 16);
  const std::string number = text.substr(16, dot == std::string::npos ? std::string::npos : dot - 16);
  if (!number.empty() && (number[0] != '-' || !AllDigits(number.substr(1)))) return false;
  if (dot == std::string::npos) return true;
  const std::string tag = text.substr(dot + 1);
  return !tag.empty() && SafeNamePart(tag) == tag;
}

// "fram.bin.undo-20261216T101500Z.bin", "...Z-2.bin" or "...Z.till-07.bin":
// the stem before ".bin" when name is an undo pair's FRAM image, else empty.
std::string UndoStemOf(const std::string& name) {
  const std::size_t at = name.rfind(".undo-");
  if (at == std::string::npos || name.size() < at + 6 + 4 || name.compare(name.size() - 4, 4, ".bin") != 0) return {};
  return IsStampAndRegister(name.substr(at + 6, name.size() - 4 - at - 6)) ? name.substr(0, name.size() - 4)
                                                                             : std::string();
}

// The FRAM image's name without an undo pair's stamp: the undo of an undo
// is named as the first undo is, not ever longer.
std::string FirstBaseOf(const std::string& base) {
  const std::string stem = UndoStemOf(base);
  return stem.empty() ? base : stem.substr(0, stem.rfind(".undo-"));
}

// Every undo pair's name is made here: the image's name, the time, the
// n-th free name within the second, the register.
TUndoNames UndoPairCandidate(const TUndoPlace& place, std::chrono::system_clock::time_point t, int n) {
  const std::string base = FirstBaseOf(place.FramFile.substr(BaseStart(place.FramFile)));
  const std::string tag = SafeNamePart(place.Register);
  const std::string stem = InFolder(UndoFolderOf(place.FramFile, place.Folder), base + ".undo-" + StampOf(t)) +
                           (n == 1 ? "" : "-" + std::to_string(n)) + (tag.empty() ? "" : "." + tag);
  return NamesFor(stem);
}

// The undo stem a side file of an undo pair belongs to:
// ".fram.bin.undo-...Z.nvr.bin.new.partial" -> "fram.bin.undo-...Z".
std::string StemOfSideFile(const std::string& side, const std::string& base) {
  const std::string head = "." + base + ".undo-", tail = ".partial";
  if (side.rfind(head, 0) != 0 || side.size() <= head.size() + tail.size() ||
      side.compare(side.size() - tail.size(), tail.size(), tail) != 0) {
    return {};
  }
  std::string name = side.substr(1, side.size() - 1 - tail.size());
  name = name.substr(0, name.rfind('.'));  // the tag
  for (const char* kind : {".nvr.bin", ".bin.sha256"}) {
    const std::string k = kind;
    if (name.size() > k.size() && name.compare(name.size() - k.size(), k.size(), k) == 0) {
      return UndoStemOf(name.substr(0, name.size() - k.size()) + ".bin");
    }
  }
  return UndoStemOf(name);
}

// An undo pair's commit cut off by a kill is named by no later command
// line; the next restore into the same folder finishes or undoes it.
void FinishCutOffUndoCommits(const std::string& framFile, const std::string& folder, std::vector<std::string>& notes) {
  const std::string where = UndoFolderOf(framFile, folder);
  const std::string base = FirstBaseOf(framFile.substr(BaseStart(framFile)));
  std::set<std::string> stems;
  for (const std::string& name : NamesInFolder(where)) {
    const std::string stem = StemOfSideFile(name, base);
    if (!stem.empty()) stems.insert(stem);
  }
  for (const std::string& stem : stems) {
    const TUndoNames names = NamesFor(InFolder(where, stem));
    TFileLock lock;  // a pair being saved by a restore running now is its own
    if (lock.Take(SideFileName(names.Fram, "lock"), true, 'W') != TFileLock::TTaken::Taken) continue;
    const TRecovery found = RecoverInterruptedCommit(names.Nvr, names.Fram);
    if (found.Done == TRecovery::TDone::Finished) {
      notes.push_back("An undo pair whose saving was cut off was finished: " + names.Nvr + " and " + names.Fram + ".");
    } else if (found.Done == TRecovery::TDone::RolledBack) {
      notes.push_back("An undo pair whose saving was cut off was undone: " + names.Fram + ".");
    } else if (found.Done != TRecovery::TDone::Nothing) {
      notes.push_back("Warning: an undo pair whose saving was cut off was left as it is: " + found.Reason + ".");
    }
    for (const std::string& removed : found.Removed) notes.push_back("Removed what a cut-off undo pair left: " + removed + ".");
    for (const std::string& foreign : found.Foreign) {
      notes.push_back("Warning: " + foreign + ": it is not this program's own file, and was left as it is.");
    }
  }
}

TFileResult NamedFailure(const std::string& name, const TFileResult& result) {
  return TFileResult::Failure(name + ": " + result.Reason);
}

}  // namespace

TUndoNames UndoPairNames(const TUndoPlace& place, std::chrono::system_clock::time_point t) {
  return UndoPairCandidate(place, t, 1);
}

TFileResult SaveUndoPair(const TUndoPlace& place, std::chrono::system_clock::time_point t,
                         const std::vector<uint8_t>& nvr, const std::vector<uint8_t>& fram, TUndoSaved& saved) {
  saved = {};
  FinishCutOffUndoCommits(place.FramFile, place.Folder, saved.Notes);
  for (int n = 1; n < kMostPairsPerSecond; ++n) {
    const TUndoNames names = UndoPairCandidate(place, t, n);
    TFileLock lock;
    // Held alone until the pair is in place: a restore beside this one
    // that reaches the same name goes on to the next.
    const std::string lockFile = SideFileName(names.Fram, "lock");
    const TFileLock::TTaken taken = lock.Take(lockFile, true, 'W');
    // A folder that takes no lock file takes no pair either: its own
    // failure says why.
    const bool held = taken == TFileLock::TTaken::Taken || (taken == TFileLock::TTaken::Unavailable && !NameExists(lockFile));
    if (!held || AnyExists(names)) continue;
    // As a read saves its backup: one commit with its digest, that a crash
    // cannot leave half done.
    std::string failed;
    const TFileResult written = SavePair(names.Nvr, nvr, names.Fram, fram, true, &failed);
    if (!written.Ok) return NamedFailure(failed.empty() ? names.Fram : failed, written);
    saved.Names = names;
    return TFileResult::Success();
  }
  return TFileResult::Failure("no free name for the undo pair beside " + place.FramFile);
}

std::string UndoCommand(const std::string& program, const std::string& settingsArgument, const std::string& port,
                        int32_t baud, const TUndoNames& names) {
  std::string command = ProgramWord(program);
  // The names made absolute: the command runs from any folder.
  if (!settingsArgument.empty()) command += " " + ShellWord("-f" + AbsolutePath(settingsArgument.substr(2)));
  return command + " " + ShellWord(port) + " " + std::to_string(baud) + " W " + ShellWord(AbsolutePath(names.Nvr)) +
         " " + ShellWord(AbsolutePath(names.Fram));
}

std::string UndoCommandLines(const std::string& what, const std::string& command) {
  return what + ", run:\n" + command;
}

std::string UndoFolderOf(const std::string& framFile, const std::string& undoFolder) {
  return undoFolder.empty() ? framFile.substr(0, BaseStart(framFile)) : undoFolder;
}

std::vector<std::string> NamesInFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  const fs::path where(std::u8string(folder.begin(), folder.end()));
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : where, error), end; !error && it != end;
       it.increment(error)) {
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

std::string SafeNamePart(const std::string& text) {
  constexpr std::size_t kLongest = 40;
  std::string safe;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      u >= 0x80;
    if (kept) {
      safe += c;
    } else if (!safe.empty() && safe.back() != '-') {
      safe += '-';
    }
  }
  if (safe.size() > kLongest) {
    std::size_t cut = kLongest;
    // Not inside a character of more than one byte.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  while (!safe.empty() && safe.back() == '-') safe.pop_back();
  return safe;
}

std::string UnfinishedRecordName(const std::string& undoFram) {
  const std::size_t cut = BaseStart(undoFram);
  return undoFram.substr(0, cut) + "." + undoFram.substr(cut) + ".unfinished";
}

namespace {

std::string UnfinishedText(const std::string& nvrSha, const std::string& framSha) {
  return "memxfr restore not finished\nnvr " + nvrSha + "\nfram " + framSha + "\n";
}

}  // namespace

std::string RecordUnfinished(const TUndoNames& pair, const std::string& nvrSha, const std::string& framSha) {
  const std::string text = UnfinishedText(nvrSha, framSha);
  // A record left by an earlier run under this name is no record of this one.
  if (const std::string foreign = ForeignFileReason(pair.Unfinished); !foreign.empty()) return foreign;
  if (NameExists(pair.Unfinished)) return InTheWay(pair.Unfinished);
  return WriteFlushed(pair.Unfinished, reinterpret_cast<const uint8_t*>(text.data()), text.size(), pair.Fram);
}

bool RecordedUnfinished(const TUndoNames& pair, const std::string& nvrSha, const std::string& framSha) {
  // Read only when it is the program's own plain file: no link followed,
  // no FIFO waited on.
  if (!NameExists(pair.Unfinished) || !ForeignFileReason(pair.Unfinished).empty()) return false;
  std::string text;
  return ReadSmallFile(pair.Unfinished, text).empty() && text == UnfinishedText(nvrSha, framSha);
}

void ClearUnfinished(const TUndoNames& pair) {
  if (NameExists(pair.Unfinished) && ForeignFileReason(pair.Unfinished).empty()) RemoveFile(pair.Unfinished);
}
