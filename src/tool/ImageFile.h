// The image files on this platform (image_posix.cpp, image_win32.cpp):
// loading an image, telling whether two names lead to one file, and the
// file steps the staged images and the pair's commit are made of
// (StagedFile.h, ImagePair.h). Each call returns the reason for a failure,
// taken from the system call that failed, so the operator sees the real
// cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform.h"

// Ok, or the reason it is not: "holds 1000 of 4096 bytes",
// "No such file or directory", the system's own text on Windows.
struct TFileResult {
  bool Ok = true;
  std::string Reason;

  static TFileResult Success() { return {}; }
  static TFileResult Failure(std::string reason) { return {false, std::move(reason)}; }
};

// An image as loaded, in one pass over the file: its first bytes, the
// length of the file when the file has one (a regular file; -1 for a pipe
// or a device, which are not read past the bytes wanted, so that a pipe kept
// open cannot stall the run), and the SHA-256 of everything read (the whole
// of a regular file). A digest check compares that hash, and the bytes sent
// are those same bytes: a file replaced after the check changes nothing.
struct TImage {
  std::vector<uint8_t> Bytes;
  int64_t FileSize = -1;
  std::string Sha256;  // 64 lower-case hex digits
};

// Reads path once: its first `most` bytes (fewer when it is shorter) into
// image.Bytes, and the rest of a regular file into the hash only. A file
// with fewer than `least` bytes is a failure ("holds N of M bytes"); a
// longer one is not (see FileSize).
TFileResult LoadImageFile(const std::string& path, std::size_t least, std::size_t most, TImage& image);

// The first `size` bytes, no fewer.
inline TFileResult LoadImageFile(const std::string& path, std::size_t size, TImage& image) {
  return LoadImageFile(path, size, size, image);
}

// Whether a file can be created, or replaced, where path names it, asked
// before anything is read from the device: the path is not a folder, and
// its folder exists and takes a new file (a temporary one is created there
// and removed). The reason is the failing call's.
TFileResult CheckCanCreate(const std::string& path);

// Ok when a and b are two different files; otherwise the reason says how
// they meet: the same name once the folder is resolved ("./a" and "a"), or
// one existing file under two names (a hard or symbolic link). Names of
// files that do not exist yet are compared by where they would be written.
TFileResult CheckTwoFiles(const std::string& a, const std::string& b);

// The reason for an image shorter than its area: a plain count, since no
// call failed.
inline std::string ShortImageReason(std::size_t got, std::size_t wanted) {
  return "holds " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes";
}

// The program's own file beside a target: "." + the target's base name +
// "." + tag + ".partial", in the target's folder (".n.bin.new.partial"). The
// leading dot and the suffix keep it out of what a user copies and from
// being taken for a backup. Tags: "new" (an image staged), "old" (the
// earlier file kept during a commit), "probe-PID" (a folder's test, of one
// process), "commit" (the record of a
// commit in progress), "commit-new" (that record being written) and "lock".
inline std::string SideFileName(const std::string& target, const char* tag) {
  std::size_t cut = target.size();
  while (cut > 0 && !IsPathSeparator(target[cut - 1])) --cut;
  return target.substr(0, cut) + "." + target.substr(cut) + "." + tag + ".partial";
}

// The platform's file steps under the staged images and the pair's commit;
// each returns an empty string, or the reason with the failing call's text.

// Creates path, which must not exist (a file or link already under that
// name is never written through: the reason names it), writes data, gives it the mode a new file at modeOf would get (or that file's own
// when it exists), and flushes it to disk. On failure nothing is left.
std::string WriteFlushed(const std::string& path, const uint8_t* data, std::size_t size, const std::string& modeOf);

// Renames from over to, replacing a file there. On Windows the move is
// written through to disk; on POSIX the folder is flushed by FlushFolderOf.
std::string MoveOver(const std::string& from, const std::string& to);

// Flushes the folder that holds path, so that the moves and removals made
// in it so far survive a power cut (nothing to do on Windows, where each
// move is written through).
std::string FlushFolderOf(const std::string& path);

// Keeps the file at target under the name keep (a hard link where the
// file system has them, else a copy flushed to disk); exists is false, and
// nothing is made, when there is no file at target.
std::string KeepEarlier(const std::string& target, const std::string& keep, bool& exists);

// Removes a file; a missing one is no error.
std::string RemoveFile(const std::string& path);

// Whether anything exists under the name (a broken symbolic link too).
bool NameExists(const std::string& path);

// When path's folder is named and nothing is under that name: ": the folder
// F does not exist", to follow the system's reason for a file that cannot
// be made there. Empty otherwise.
inline std::string MissingFolderNote(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  while (cut > 1 && IsPathSeparator(path[cut - 1]) && IsPathSeparator(path[cut - 2])) --cut;
  if (cut == 0) return {};
  const std::string folder = path.substr(0, cut > 1 ? cut - 1 : cut);
  return NameExists(folder) ? std::string() : ": the folder " + folder + " does not exist";
}

// Empty when nothing is under the name, or when it is this user's own plain
// file; else why the program must not take it for one of its own ("it is a
// symbolic link", "it belongs to another user"). A side file that is not
// the program's own is never written through nor removed.
std::string ForeignFileReason(const std::string& path);

// What lies under a name, found without following a link, without waiting
// on a FIFO and without opening a device: what a recovery looks at before
// it takes a file for one of its own.
struct TNameFacts {
  bool Exists = false;
  // Why it is not a plain file of this user ("it is a symbolic link", "it
  // is a FIFO", "it is a folder", "it belongs to another user"); empty when
  // it is one, or when nothing is there.
  std::string NotPlain;
  uint64_t Links = 0;
  std::string Identity;  // its device and number: two names with one Identity are one file
  std::string Sha256;    // of its bytes, when it is a plain file that could be read; else empty
  std::string Text;      // its bytes, when no more than textUpTo of them
};
TNameFacts FactsOfName(const std::string& path, std::size_t textUpTo = 0);

// Empty when the file at path, if any, can be replaced and removed by this
// user; else why not (on POSIX: another user's file in a sticky folder).
std::string ReplaceBlockedReason(const std::string& path);

// The reason given when a side name is taken by a file this run did not make.
inline std::string InTheWay(const std::string& path) {
  return path + " is in the way: a file of that name is already there and this run did not make it; it was left as "
                "it is (remove it after a look)";
}
