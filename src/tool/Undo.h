// The undo pair: what the device held before a restore, read as mode R
// reads it and kept as a backup of its own (two images and their digest),
// so that a restore of the wrong pair can be put back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImageFile.h"

struct TUndoNames {
  std::string Nvr, Fram, Digest;
  // The record of the restore the pair was kept for, there while that
  // restore has not finished (UnfinishedRecordName).
  std::string Unfinished;
};

// Where a restore's undo pairs go and what tells them apart: the FRAM image
// they are kept for, the UndoFolder setting (empty: the image's own folder)
// and the register they are named for.
struct TUndoPlace {
  std::string FramFile, Folder, Register;
};

// The run's undo place: the register is the caller's name for it
// (MEMXFR_LABEL) when there is one, else the port.
inline TUndoPlace UndoPlaceOf(const TRunState& run, const std::string& undoFolder) {
  return {run.FFName, undoFolder, run.Label.empty() ? run.Port : run.Label};
}

// The undo pair's first names at place, stamped with the time t in UTC and
// the register's name made safe for a file name (SafeNamePart):
// "fram.bin.undo-20261216T101500Z.till-07.bin", its NVR
// "fram.bin.undo-20261216T101500Z.till-07.nvr.bin" and the digest of the
// two beside them, so that one image restored into many registers leaves
// pairs told apart by name. An undo pair's own FRAM image gets the names
// of the image it was taken for, not longer ones.
TUndoNames UndoPairNames(const TUndoPlace& place, std::chrono::system_clock::time_point t);

// text as a part of a file name on any system: letters, digits, '_' and
// '-' kept (letters outside ASCII too), each run of anything else one '-',
// none at either end, at most 40 bytes; "/dev/ttyUSB0" -> "dev-ttyUSB0".
std::string SafeNamePart(const std::string& text);

// The record beside an undo pair's FRAM image undoFram that a restore
// using the pair has not finished: ".<name>.unfinished" in its folder.
std::string UnfinishedRecordName(const std::string& undoFram);

// Writes that record, naming the images (their areas' SHA-256) the
// restore writes; empty, or why it could not be written.
std::string RecordUnfinished(const TUndoNames& pair, const std::string& nvrSha, const std::string& framSha);

// Whether the record is there, the program's own, and names these images.
bool RecordedUnfinished(const TUndoNames& pair, const std::string& nvrSha, const std::string& framSha);

// Removes the record once the restore has finished (only the program's own).
void ClearUnfinished(const TUndoNames& pair);

struct TUndoSaved {
  TUndoNames Names;                // where the pair went
  std::vector<std::string> Notes;  // for standard error: cut-off undo pairs of earlier runs seen to
};

// Writes both images and their digest as one commit, as a read saves its
// backup, under names of their own: a pair never takes the names of one
// that exists or that a restore running beside this one is saving ("-2",
// "-3" ... follow the stamp). First, undo pairs of the same image whose
// saving a kill cut off are finished or undone, their side files removed.
TFileResult SaveUndoPair(const TUndoPlace& place, std::chrono::system_clock::time_point t,
                         const std::vector<uint8_t>& nvr, const std::vector<uint8_t>& fram, TUndoSaved& saved);

// The folder a restore keeps its undo pair in: undoFolder, or the FRAM
// image's own (empty: the current one).
std::string UndoFolderOf(const std::string& framFile, const std::string& undoFolder);

// The names (UTF-8, without the folder) of what folder holds (empty: the
// current one); none when it cannot be read.
std::vector<std::string> NamesInFolder(const std::string& folder);

// The command that restores the pair, as the operator pastes it into the
// shell of this platform (ShellWords.h): program (as ProgramForCommands
// names it), then settingsArgument ("-fFILE" for the settings file the run
// read, however it was found), the port, the baud rate, W and the pair,
// the files' names absolute.
std::string UndoCommand(const std::string& program, const std::string& settingsArgument, const std::string& port,
                        int32_t baud, const TUndoNames& names);

// A sentence on what the command does, then the command on a line of its
// own, whole, as it is copied: "<what>, run:\n<command>".
std::string UndoCommandLines(const std::string& what, const std::string& command);
