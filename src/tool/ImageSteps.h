// The platform's file steps under the staged pair (image_posix.cpp,
// image_win32.cpp), so that the order of the pair's moves and its undoing
// are written once (ImagePair.cpp). Each returns an empty string, or the
// reason with the failing call's text.
#pragma once

#include <string>

// Renames from over to, replacing a file there.
std::string MoveOver(const std::string& from, const std::string& to);

// Keeps the file at target under the name keep (a hard link where the
// file system has them, else a copy flushed to disk); exists is false, and
// nothing is made, when there is no file at target.
std::string KeepEarlier(const std::string& target, const std::string& keep, bool& exists);

// Removes a file; a missing one is no error.
std::string RemoveFile(const std::string& path);
