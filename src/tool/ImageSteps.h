// The platform's file steps under the staged pair (image_posix.cpp,
// image_win32.cpp), so that the order of the pair's commit, its record and
// its undoing are written once (ImagePair.cpp). Each returns an empty
// string, or the reason with the failing call's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Empty when nothing is under the name, or when it is this user's own plain
// file; else why the program must not take it for one of its own ("it is a
// symbolic link", "it belongs to another user"). A side file that is not
// the program's own is never written through nor removed.
std::string ForeignFileReason(const std::string& path);

// Empty when the file at path, if any, can be replaced and removed by this
// user; else why not (on POSIX: another user's file in a sticky folder).
std::string ReplaceBlockedReason(const std::string& path);

// The reason given when a side name is taken by a file this run did not make.
inline std::string InTheWay(const std::string& path) {
  return path + " is in the way: a file of that name is already there and this run did not make it; it was left as "
                "it is (remove it after a look)";
}
