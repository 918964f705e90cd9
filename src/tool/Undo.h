// The undo pair: what the device held before a restore, read as mode R
// reads it and kept as a backup of its own (two images and their digest),
// so that a restore of the wrong pair can be put back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageFile.h"

struct TUndoNames {
  std::string Nvr, Fram, Digest;
};

// The undo pair's first names for the FRAM image framFile, in folder
// (empty: the FRAM image's own), stamped with the time t in UTC:
// "fram.bin.undo-20261216T101500Z.bin", its NVR
// "fram.bin.undo-20261216T101500Z.nvr.bin" and the digest of the two
// beside them. Names sort by time. An undo pair's own FRAM image gets the
// names of the image it was taken for, not longer ones.
TUndoNames UndoPairNames(const std::string& framFile, const std::string& folder,
                         std::chrono::system_clock::time_point t);

struct TUndoSaved {
  TUndoNames Names;                // where the pair went
  std::vector<std::string> Notes;  // for standard error: cut-off undo pairs of earlier runs seen to
};

// Writes both images and their digest as one commit, as a read saves its
// backup, under names of their own: a pair never takes the names of one
// that exists or that a restore running beside this one is saving ("-2",
// "-3" ... follow the stamp). First, undo pairs of the same image whose
// saving a kill cut off are finished or undone, their side files removed.
TFileResult SaveUndoPair(const std::string& framFile, const std::string& folder,
                         std::chrono::system_clock::time_point t, const std::vector<uint8_t>& nvr,
                         const std::vector<uint8_t>& fram, TUndoSaved& saved);

// The folder a restore keeps its undo pair in: undoFolder, or the FRAM
// image's own (empty: the current one).
std::string UndoFolderOf(const std::string& framFile, const std::string& undoFolder);

// The names (UTF-8, without the folder) of what folder holds (empty: the
// current one); none when it cannot be read.
std::vector<std::string> NamesInFolder(const std::string& folder);

// The command that restores the pair, as the operator pastes it into the
// shell of this platform (ShellWords.h): program (as ProgramForCommands
// names it), then settingsArgument ("-fFILE", when the run had one), the
// port, the baud rate, W and the pair, the files' names absolute.
std::string UndoCommand(const std::string& program, const std::string& settingsArgument, const std::string& port,
                        int32_t baud, const TUndoNames& names);
