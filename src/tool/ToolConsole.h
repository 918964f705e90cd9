// Where the tool speaks: its own text for standard output, and the
// operator's lines (reasons, notes, progress) for standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Out takes the tool's own text for standard output, as it stands (a
// progress text carries no line end); Line is Out for one whole line;
// Reason takes one line for the operator, which goes to standard error.
// Standard output keeps exactly the tool's own lines.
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
  // Told each line Note gives, beside its going out (the run's record keeps
  // what standard error said after the reason); empty where no one asks.
  std::function<void(std::string_view line)> Noted = {};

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
    if (Noted) Noted(line);
    if (ErrOut) {
      ErrOut(std::string(line) + "\n");
    } else {
      Reason(line);
    }
  }
};

// The process's console: standard output and error through Console.h.
TToolConsole SystemConsole();
