// The record of a run: one line of JSON appended to the report file
// (Report = FILE, or MEMXFR_REPORT), so that a script, or a fleet of runs
// sharing one file, reads what happened without parsing the console's text.
// The fields are documented in docs/report.md; names are added, never
// renamed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"

// One image file as the run moved it: its bytes' size and SHA-256.
struct TImageRecord {
  std::string Path;
  int64_t Size = 0;
  std::string Sha256;  // 64 lower-case hex digits
};

// The undo pair a restore kept before its first write.
struct TUndoRecord {
  TImageRecord Nvr, Fram;
  std::string Digest;   // its digest file
  std::string Command;  // the command that puts it back
};

// What the run did on the line, from its commands' point of view.
struct TRunCounts {
  uint32_t Commands = 0;            // information and memory commands sent, each attempt counted
  uint32_t AttemptsRepeated = 0;    // attempts after the first of a command
  uint32_t RepliesSpoiled = 0;      // replies the line spoiled, as far as the run could tell
  uint32_t ChunksConfirmed = 0;     // chunks a second reading (or a reading back) confirmed
  uint32_t ChunksWritten = 0;       // chunks written, each once
  uint32_t ChunksWrittenAgain = 0;  // chunks written again, as a reading back found them different
  uint32_t ChunksSkippedEqual = 0;  // chunks not written, as the device already held them
  int Reconnections = 0;
};

// What the transfer learns on its way, for the record.
struct TTransferRecord {
  int32_t FramSize = 0;     // 0: the size query did not answer
  std::string DeviceState;  // what the device holds after a restore that stopped
  std::optional<TImageRecord> Nvr, Fram;
  std::optional<TUndoRecord> Undo;
  TRunCounts Counts;
};

enum class TRunOutcome { Done, Failed, Interrupted, Refused };

struct TRunReport {
  std::string Version;
  std::string Label;  // MEMXFR_LABEL: the caller's name for the register; empty when none
  std::string Host;   // the machine the run ran on; empty when the system could not tell
  std::string Cwd;    // the folder relative paths are taken from
  std::chrono::system_clock::time_point Start, End;
  std::string Port;
  int32_t Baud = 0;
  std::string Mode;  // upper-cased as the run took it
  TRunOutcome Outcome = TRunOutcome::Failed;
  int ExitStatus = 1;
  std::string Reason;  // one line; empty when the run was done
  // The reason, then every line standard error gave after it, each made
  // one line; empty when the run was done.
  std::vector<std::string> ReasonLines;
  TTransferRecord Transfer;
};

// A line the run gave on standard error: a reason (why it did not finish)
// or a note (advice, a warning, a summary).
struct TSaidLine {
  std::string Text;
  bool IsReason = false;
};

// The record's reason and its lines, once the run has ended: a run that
// did not finish has the reason it was given (report.Reason), else its
// first reason; its lines run from that line to the last one said. Each is
// made one line: a reason's own line ends become blanks.
void SetReasonLines(TRunReport& report, const std::vector<TSaidLine>& said);

// The record of an image's bytes.
TImageRecord ImageRecordOf(const std::string& path, const std::vector<uint8_t>& bytes);

// The report as one line of JSON, ended by a line end. Text outside ASCII
// is written as \u escapes, so the line is valid whatever bytes a file
// name holds.
std::string ReportLine(const TRunReport& report);

// The line's parts around the exit status, the reason, the end and the
// duration, in the line's order: Head, exit status, reason, Middle, end,
// duration, Rest, and the closing brace. countsKnown false: "counts" is
// null (a run that ends on a second interruption never adds them up).
struct TReportPieces {
  std::string Head, Middle, Rest;
};
TReportPieces ReportPiecesOf(const TRunReport& report, bool countsKnown);

// "2026-12-16T10:15:00.123Z": UTC, milliseconds.
std::string IsoUtcText(std::chrono::system_clock::time_point t);

// Appends line to path with one write on a file opened for appending, so
// that runs in parallel sharing the file never interleave their lines
// (report_posix.cpp, report_win32.cpp). Only a plain file is written (a
// FIFO, a device or a folder is named in the reason), and the file's lock
// is waited for a few seconds at most, less once stopped says so; then the
// reason names the holder.
TFileResult AppendReportLine(const std::string& path, const std::string& line,
                             const std::function<bool()>& stopped = {});
