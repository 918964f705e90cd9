// The memory-transfer tool: command line, run control and the transfer of
// the NVR and FRAM areas between the device and two image files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ImageFile.h"
#include "Interrupt.h"
#include "OutputLock.h"
#include "Report.h"
#include "Settings.h"

class TRegistrator;

// Run state of the tool, filled by the command line.
struct TRunState {
  std::string Port;   // first argument, unchanged
  int32_t BRate = 0;  // second argument
  std::string S;      // the mode argument, upper-cased, as bytes
  bool IsWrite = false;
  bool IsCompare = false;  // mode V: compare the device with the images, write nothing
  std::string NFName;  // NVR image file, trimmed
  std::string FFName;  // FRAM image file, trimmed
  std::string SettingsArgument;  // "-fFILE" as given, for the commands a run suggests
  std::string Program = "memxfr";  // the program as the commands a run suggests name it
};

enum class TArgCheck { Ok, Usage, Silent };

// Checks the five arguments in order; Usage means the usage text is due,
// Silent a failure without any output on standard output (an unsupported
// baud rate). problem says what was wrong, for standard error.
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run, std::string& problem);
TArgCheck CheckArguments(const std::vector<std::string>& args, TRunState& run);


// Where the tool speaks. Out takes the tool's own text for standard output,
// as it stands (a progress text carries no line end); Line is Out for one
// whole line; Reason takes one line for the operator, which goes to
// standard error. Standard output keeps exactly the tool's own lines.
enum class TFileAccess { Reading, Writing };

struct TToolConsole {
  std::function<void(std::string_view text)> Out;
  std::function<void(std::string_view line)> Reason;
  // Text for standard error as it stands, as Out takes it: the progress of
  // a step whose lines are not the tool's output (the undo pair's reading).
  std::function<void(std::string_view text)> ErrOut = {};
  // Progress for standard error that only a terminal shows, a line
  // rewritten in place ("\r..."), ended by a text that ends with a line
  // end or by the next line on standard error; empty where standard error
  // is no terminal (a file or a pipe wants whole lines).
  std::function<void(std::string_view text)> ErrProgress = {};
  // Whether text for standard output was lost (its reader gone, a full
  // disk); empty where nothing can be lost.
  std::function<bool()> OutputLost = {};

  void Line(std::string_view text) const { Out(std::string(text) + "\n"); }
  // An image or digest file that failed: "Error file <F> reading ..." (or
  // writing ...) on standard output, as scripts know it, and why on
  // standard error.
  void FileError(const std::string& file, TFileAccess access, const std::string& reason) const {
    const bool reading = access == TFileAccess::Reading;
    Line("Error file <" + file + "> " + (reading ? "reading" : "writing") + " ...");
    Reason((reading ? "Cannot read " : "Cannot write ") + file + ": " + reason);
  }
  // A line on standard error that tells what the run does rather than why
  // it failed (a warning, a notice on the way, a summary): it is never
  // taken as the run's reason in its report, which only Reason's lines are.
  void Note(std::string_view line) const {
    if (ErrOut) {
      ErrOut(std::string(line) + "\n");
    } else {
      Reason(line);
    }
  }
};

void PrintUsage(const TToolConsole& console);

// The process's console: standard output and error through Console.h.
TToolConsole SystemConsole();

// Opens the link on the port argument with the settings in force. The one
// place that hands the settings to the link: as one configuration (the
// port, the password, the time-outs, the reconnection budget, the log, and
// the stop check its reconnections honour), which the link keeps so that
// it can open the port again. A session log that gives trouble is reported
// on the console.
bool OpenLink(TRegistrator& link, const std::string& port, int32_t baud, const TSettings& settings,
              const TToolConsole& console, const TStopCheck& stop = {});

// How a transfer ended, named for what happened. Each failure has printed
// its own message and reason; the run adds its line (see RunMemxfr).
enum class TTransferOutcome {
  Done,         // both areas moved (and read back alike, with Verify)
  LinkFailed,   // a command failed on the link or the device, or its answer was of no use
  InputImage,   // an image to be written could not be read: nothing was sent
  OutputImage,  // an image read could not be saved; the other area was still moved
  Verify,       // what was read back (or compared, mode V) differs from the image
  WrongModel,   // the FRAM image is the other model's size: refused before the first write
  Spliced,      // after the connection was made again the device answered otherwise than before
  Interrupted,  // the operator asked the run to stop; it said where things stand
};

// The run's hold on its image files for its whole length (OutputLock.h).
struct TOutputClaim {
  TFileLock Locks[2];
};

// Before anything reads or writes the images: locks them (exclusive for a
// read, shared for a restore or comparison), refusing at once when another
// run holds them; then finishes or undoes a commit that a killed run left,
// and removes what killed runs left beside them, saying so on standard
// error. False: refused, and said why.
bool ClaimOutputs(const TRunState& run, const TToolConsole& console, TOutputClaim& claim);

// The two images of a run: loaded before the port is opened in modes W and
// V (and then only these bytes are checked and sent), read from the device
// in mode R.
struct TPairImages {
  TImage Nvr, Fram;
  std::string NvrUnread, FramUnread;  // why each could not be read; empty: read
};

// Modes W and V, before the port is opened: loads both images, each once
// (the FRAM's first 65536 bytes, the NVR's 4096; the rest of a file only
// feeds its hash). True when both were read; says nothing.
bool LoadPairImages(const TRunState& run, TPairImages& images);

// Then, after the digest check (when both were read): an image that could
// not be read, or that is shorter than the smallest area it can fill (the
// NVR's 4096 bytes, the 32 KiB FRAM's 32768), is refused with "Error file
// <F> reading ..." and its reason, the NVR's first; nothing is sent. Only
// whether a FRAM image fills 65536 bytes waits for the size query.
bool PairImagesFit(const TRunState& run, TPairImages& images, const TToolConsole& console);

// Moves both areas over the open link; images are those LoadPairImages
// gave (W and V), or receive what was read (R).
TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop = {});
// The same, leaving what the run's record needs in record.
TTransferOutcome RunTransfer(TRegistrator& link, const TRunState& run, TPairImages& images,
                             const TSettings& settings, const TToolConsole& console, const TStopCheck& stop,
                             TTransferRecord& record);

// How far a restore got when it stopped: in the NVR, in the FRAM, or in
// the final comparison after both were written.
enum class TRestorePhase { Nvr, Fram, Check };

// For the operator: what the device holds after a restore stopped in
// phase with done bytes of that area written (for a device with framSize
// bytes of FRAM), and what to do about it. nvrImageWritten is false when a
// 64 KiB device's restore left out the NVR image (it knew the device's
// memory, and the FRAM image writes over where the NVR image would go).
std::string RestoreStateText(int32_t framSize, TRestorePhase phase, int32_t done, bool nvrImageWritten = true);

// The chunk's bytes from the first reply field of a read, as the bytes
// arrived: it must hold two hex digits (either case) for every byte asked
// for, or it is no chunk at all and dest is left alone.
bool DecodeChunk(const std::vector<std::string>& fields, int32_t count, uint8_t* dest);

// The whole program after module start-up, on the link object the caller
// owns for the run and the process-wide settings file: returns the result
// code. args are the command-line arguments without the program name.
// stop tells when the operator asked the run to stop (see TStopCheck).
// program names the program in the commands the run suggests
// (ProgramForCommands, ShellWords.h).
uint8_t RunMemxfr(TRegistrator& link, const std::vector<std::string>& args, const TToolConsole& console,
                  const TStopCheck& stop = {}, const std::string& program = "memxfr");
