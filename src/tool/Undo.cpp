// The undo pair's names, its files and the command that puts it back.
#include "Undo.h"

#include "Digest.h"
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
  return {stem + ".nvr.bin", fram, DigestFileName(fram)};
}

bool AnyExists(const TUndoNames& names) {
  for (const std::string* name : {&names.Nvr, &names.Fram, &names.Digest}) {
    if (FileKindOf(*name) != TFileKind::Absent) return true;
  }
  return false;
}

TFileResult NamedFailure(const std::string& name, const TFileResult& result) {
  return TFileResult::Failure(name + ": " + result.Reason);
}

}  // namespace

TUndoNames UndoPairNames(const std::string& framFile, const std::string& folder,
                         std::chrono::system_clock::time_point t) {
  const std::size_t base = BaseStart(framFile);
  const std::string where = folder.empty() ? framFile.substr(0, base) : folder;
  const std::string stem = InFolder(where, framFile.substr(base) + ".undo-" + StampOf(t));
  TUndoNames names = NamesFor(stem);
  for (int n = 2; AnyExists(names) && n < 1000; ++n) names = NamesFor(stem + "-" + std::to_string(n));
  return names;
}

TFileResult SaveUndoPair(const TUndoNames& names, const std::vector<uint8_t>& nvr, const std::vector<uint8_t>& fram) {
  // As a read saves its backup: one commit with its digest, that a crash
  // cannot leave half done.
  std::string failed;
  const TFileResult saved = SavePair(names.Nvr, nvr, names.Fram, fram, true, &failed);
  if (!saved.Ok) return NamedFailure(failed.empty() ? names.Fram : failed, saved);
  return TFileResult::Success();
}

std::string UndoCommand(const std::string& program, const std::string& settingsArgument, const std::string& port,
                        int32_t baud, const TUndoNames& names) {
  std::string command = ShellWord(program);
  // The names made absolute: the command runs from any folder.
  if (!settingsArgument.empty()) command += " " + ShellWord("-f" + AbsolutePath(settingsArgument.substr(2)));
  return command + " " + ShellWord(port) + " " + std::to_string(baud) + " W " + ShellWord(AbsolutePath(names.Nvr)) +
         " " + ShellWord(AbsolutePath(names.Fram));
}
