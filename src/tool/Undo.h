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

// The undo pair's names for the FRAM image framFile, in folder (empty:
// the FRAM image's own), stamped with the time t in UTC:
// "fram.bin.undo-20261216T101500Z.bin", its NVR
// "fram.bin.undo-20261216T101500Z.nvr.bin" and the digest of the two
// beside them. Names sort by time; a pair never takes the names of one
// that exists: "-2", "-3" ... follow the stamp when one of that second does.
TUndoNames UndoPairNames(const std::string& framFile, const std::string& folder,
                         std::chrono::system_clock::time_point t);

// Writes both images and their digest as one commit, as a read saves its
// backup.
TFileResult SaveUndoPair(const TUndoNames& names, const std::vector<uint8_t>& nvr, const std::vector<uint8_t>& fram);

// The command that restores the pair, as the operator pastes it into the
// shell of this platform (ShellWords.h): program (as ProgramForCommands
// names it), then settingsArgument ("-fFILE", when the run had one), the
// port, the baud rate, W and the pair, the files' names absolute.
std::string UndoCommand(const std::string& program, const std::string& settingsArgument, const std::string& port,
                        int32_t baud, const TUndoNames& names);
