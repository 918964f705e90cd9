// The image files: loading an image, replacing one whole, and telling
// whether two names lead to one file. Each call returns the reason for a
// failure, taken from the system call that failed, so the operator sees the
// real cause. The platform code lives in image_posix.cpp / image_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Writes data to path whole or not at all: a temporary file in the same
// folder is flushed and renamed over the target, and the folder flushed, so
// a failed or interrupted run never leaves a truncated file.
TFileResult WriteImageAtomically(const std::string& path, const uint8_t* data, std::size_t size);

// Whether a file can be created, or replaced, where path names it, asked
// before anything is read from the device: the path is not a folder, and
// its folder exists and takes a new file (a temporary one is created there
// and removed). The reason is the failing call's.
TFileResult CheckCanCreate(const std::string& path);

// The program's own file beside a target: "." + the target's base name +
// "." + tag + ".partial", in the target's folder (".n.bin.new.partial"). The
// leading dot and the suffix keep it out of what a user copies and from
// being taken for a backup. Tags: "new" (an image staged), "old" (the
// earlier file kept during a commit), "probe-PID" (a folder's test, of one
// process), "commit" (the record of a
// commit in progress), "commit-new" (that record being written) and "lock".
std::string SideFileName(const std::string& target, const char* tag);

// An image written beside its target and not yet in place.
struct TStagedFile {
  std::string Target;
  std::string Temp;    // SideFileName(Target, "new"); empty when nothing is staged
  std::string Sha256;  // of the bytes staged
  int Slot = -1;       // on the list of temporary files (TempFiles.h)
};

// Writes data to SideFileName(path, "new"), flushed to disk; path itself is
// untouched. On failure nothing is left behind and staged.Temp is empty.
TFileResult StageImage(const std::string& path, const uint8_t* data, std::size_t size, TStagedFile& staged);

// For tests: called before each file step of one commit or one recovery
// (its number from 1, what it does: "write", "keep", "move", "remove",
// "flush", and the file it is for). Stop makes the step and every later one
// of that call not happen, as if the process had been killed there; Fail
// makes this one step fail. The program hands in none.
enum class TSeamAction { Go, Stop, Fail };
using TCommitSeam = std::function<TSeamAction(int step, const char* what, const std::string& path)>;

// Puts both staged images in place, with their digest beside the FRAM image
// (withDigest) or with no digest there at all, as one commit that survives a
// crash: a record of the commit is written and flushed before anything
// moves, and the next run on these outputs finishes or undoes a commit that
// was cut short (RecoverInterruptedCommit). When a move fails, the earlier
// files go back: the folder holds the earlier pair with its digest or the
// new pair with its digest, never a mix. failedTarget, when given, receives
// the target that could not be put in place (empty on success). Nothing
// staged is left behind either way.
TFileResult CommitPair(const TStagedFile& nvr, const TStagedFile& fram, bool withDigest,
                       std::string* failedTarget = nullptr, const TCommitSeam& seam = {});

// Stages both images and commits them: the whole of a read's saving.
TFileResult SavePair(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                     const std::vector<uint8_t>& fram, bool withDigest, std::string* failedTarget = nullptr,
                     const TCommitSeam& seam = {});

// The record of a commit in progress, beside the FRAM image under
// SideFileName(framFile, "commit"): the new digest's two lines (they name
// the new pair and hold its hashes), then "commit earlier=NFD
// digest=write|remove", where each of N, F, D is "-" for a target that did
// not exist before (its earlier file is kept under the "old" side name
// otherwise), and the last word says whether the commit leaves a digest;
// then "kept H H H", the hash of each earlier file kept ("-" for none).
// A record of version 1.3 has no "kept" line.
struct TCommitRecord {
  std::string DigestText;  // the first two lines
  std::string NvrHex, FramHex, NvrName;
  bool Earlier[3] = {};    // NVR, FRAM, digest
  bool WithDigest = true;
  std::string KeptHex[3];  // of each earlier file kept; empty where none, or not recorded
};

std::string CommitRecordText(const TCommitRecord& record);

// Empty, or why text is not a record of a commit.
std::string ParseCommitRecord(const std::string& text, TCommitRecord& record);

// What the start of a run found of an earlier run on the same outputs.
struct TRecovery {
  enum class TDone {
    Nothing,     // no record of a commit
    Finished,    // the recorded commit was finished
    RolledBack,  // it was undone: the earlier files are in place
    Failed,      // it could be neither; Reason says why
    Distrusted,  // the record is not evidence of a commit of these outputs; Reason says why
  } Done = TDone::Nothing;
  std::string Nvr;                   // the pair the record named
  bool WithDigest = false;           // whether that commit wrote a digest
  std::string Reason;                // for Failed and Distrusted
  std::vector<std::string> Removed;  // leftover files removed
  std::vector<std::string> Foreign;  // "NAME: why" for files under side names that are not the program's own
};

// A record of a commit is evidence, never an order. It is acted on only
// when it is the program's own plain file, whole and well-formed, names
// exactly this pair (nvrFile and framFile as the digest would name them),
// and the files it relies on are there with the hashes it gives: the new
// images (staged or already in place) to finish the commit, the earlier
// ones (kept or still in place) to undo it. A commit that had not yet
// moved anything (the pair still matches its own digest) is undone.
// Otherwise nothing is moved or removed (Distrusted), the record and the
// side files stay, and the pair is to be judged by its digest.
// Then what killed runs left beside the outputs is removed: only the
// program's own side files (plain files of this user) of nvrFile,
// framFile and the digest; anything else under those names is listed in
// Foreign and left. Call it before anything else reads or writes those
// files, with the outputs locked (ClaimOutputs, OutputLock.h).
TRecovery RecoverInterruptedCommit(const std::string& nvrFile, const std::string& framFile,
                                   const TCommitSeam& seam = {});

// Removes a staged temporary file; errors are ignored, and a file never
// staged is no error.
void DiscardStaged(const TStagedFile& staged);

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
