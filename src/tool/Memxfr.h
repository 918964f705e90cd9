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

class TParamList;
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

// The chunk's bytes from the first reply field of a read: it must hold two
// hex digits (either case) for every byte asked for, or it is no chunk at
// all and dest is left alone.
bool DecodeChunk(const TParamList& fields, int32_t count, uint8_t* dest);

// The whole program after module start-up, on the process-wide link,
// parameter list and settings file: returns the result code. args are the
// command-line arguments without the program name.
// stop tells when the operator asked the run to stop (see TStopCheck).
// program names the program in the commands the run suggests
// (ProgramForCommands, ShellWords.h).
uint8_t RunMemxfr(const std::vector<std::string>& args, const TToolConsole& console, const TStopCheck& stop = {},
                  const std::string& program = "memxfr");
