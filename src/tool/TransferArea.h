// What a backup, a restore and a comparison share: the areas with the
// run's files and images, where each chunk of them is read and written,
// an area read into bytes with its progress text, and the lines every
// mode says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "DeviceMemory.h"
#include "CommandLine.h"
#include "Report.h"
#include "TransferOutcome.h"

// An area of the device, with the run's file and image for it.
struct TArea {
  const char* Name;  // "NVR" or "FRAM"
  int32_t Size;
  int32_t Base;         // device address of offset 0
  const char* ReadSel;  // area selector when reading
  const std::string* File;
  TImage* Image;  // the area's own image, read or to be written

  bool IsNvr() const { return Base == TDeviceMemory::kNvr.Base; }
};

// Both areas of a device with framSize bytes of FRAM, on the run's files
// and images.
struct TAreas {
  TArea Nvr, Fram;
};
TAreas AreasOf(const TRunState& run, TPairImages& images, int32_t framSize);

// What the run knows of each chunk of an area it holds.
using TChunkNotes = std::vector<TChunkNote>;

TChunkPlace ReadPlace(const TArea& area, int32_t offs);
TChunkPlace WritePlace(const TArea& area, int32_t offs);
// Where a written chunk is read back: where the write went.
TChunkPlace ReadBackPlace(const TArea& area, int32_t offs, int32_t framSize);

// An area's chunks as the run holds them in bytes: read where ReadPlace
// reads them, or (WrittenChunks) where ReadBackPlace does.
std::vector<THeldChunk> HeldChunks(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes);
std::vector<THeldChunk> WrittenChunks(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes,
                                      int32_t framSize);
void Append(std::vector<THeldChunk>& chunks, const std::vector<THeldChunk>& more);

// The outcome of a run that a command or a check stopped.
TTransferOutcome FromAsked(TAsked asked);

// The bytes of an image the run used: the area's, whatever more the file
// holds.
TImageRecord AreaRecord(const TArea& area);

// Reads an area into bytes for keeping (each chunk confirmed as the line
// needs), or only to compare.
enum class TReadFor { Keeping, Comparing };

// The part every mode shares, handed what it works with: the run, the
// settings, the console, the commands and the record the run fills.
class TTransferShared {
 public:
  TTransferShared(const TRunState& run, const TSettings& settings, const TToolConsole& console,
                  TDeviceCommands& commands, TTransferRecord& record)
      : Run(run), Settings(settings), Console(console), Commands(commands), Record(record) {}

  // An area read chunk by chunk with its progress text (verb says what is
  // done); notes say what the run knows of each chunk, done how far it got.
  TAsked ReadInto(const TArea& area, const char* verb, TReadFor purpose, std::vector<uint8_t>& bytes,
                  TChunkNotes& notes, int32_t& done);
  void Progress(const char* verb, int32_t offs, int32_t size, bool final) const;
  // Standard output, or standard error while the undo pair is read: its
  // lines are not the restore's.
  void Screen(const std::string& text) const;
  // The undo read's progress goes to standard error from StartErrProgress
  // to EndErrProgress.
  void StartErrProgress();
  void EndErrProgress() { ProgressToErr = false; }
  // An area's progress stops without its final line: end the line, so that
  // what follows starts on its own.
  void EndProgressLine(int32_t offs) const;

  std::string InterruptedText() const;
  void SayInterrupted(const std::string& what) const;
  // A restore that stops before its first write says so, on standard
  // error and in the record.
  void NothingWritten();
  // A read that did not replace the earlier pair; then, what to do.
  void SayNothingReplaced(const std::string& then = "") const;
  std::string Unchanged() const;
  // A summary on the way, never the run's reason.
  void Say(const std::string& line) const;

  const TRunState& Run;
  const TSettings& Settings;
  const TToolConsole& Console;
  TDeviceCommands& Commands;
  TTransferRecord& Record;
  int32_t FramSize = TDeviceMemory::kSmallFram;  // as the size query gave it

 private:
  bool ProgressToErr = false;        // while the undo pair is read
  mutable TEveryFewSeconds ErrLine;  // its lines on a file or a pipe
};
