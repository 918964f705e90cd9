// Run control: the arguments, the settings, the link, the transfer and the
// outcome.
#include "Run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BuildVersion.h"
#include "Digest.h"
#include "Help.h"
#include "ImageFile.h"
#include "SuddenRecord.h"
#include "TempFiles.h"
#include "Transfer.h"
#include "Miscell.h"
#include "OpenLink.h"
#include "Outputs.h"
#include "PortList.h"
#include "Report.h"
#include "Regist.h"
#include "TextParse.h"
#include "Undo.h"

namespace {

uint8_t FailureExit(TRegistrator& link) {
  link.Close();
  return 1;
}

bool LoadSettings(const TSettingsChoice& choice, TSettings& settings, const TToolConsole& console) {
  TSettingsFile file(choice.Name, choice.Source);
  std::string error;
  if (!file.Load()) {
    error = file.Error();
  } else if (ReadSettings(file, settings, error)) {
    settings.File = file.Name();
    settings.FileRead = file.Exists();
    return true;
  }
  // "<file>:<line>: what is wrong; what is allowed", as editors and
  // compilers give a place in a file.
  console.Reason(error);
  return false;
}

// Read mode replaces both files; named twice, one file would end up holding
// the FRAM image and the NVR backup would be gone.
bool TwoOutputFiles(const TRunState& run, const TSettings& settings, const TToolConsole& console) {
  if (run.IsWrite || run.IsCompare) return true;
  const TFileResult two = CheckTwoFiles(run.NFName, run.FFName);
  if (!two.Ok) {
    console.Reason("Refused: the NVR-File <" + run.NFName + "> and the FRAM-File <" + run.FFName +
                   "> are one file (" + two.Reason + "); a read would leave only the FRAM image in it. Name two "
                   "different files.");
    return false;
  }
  // The digest is written last, over whatever the NVR image's name holds.
  const std::string digest = DigestFileName(run.FFName);
  if (!settings.Digest || CheckTwoFiles(run.NFName, digest).Ok) return true;
  console.Reason("Refused: the NVR-File <" + run.NFName + "> is the digest file of the FRAM-File <" + run.FFName +
                 ">, which a read writes after the images. Name another NVR-File.");
  return false;
}

// Read mode replaces both images and the digest beside them: each must be
// one that can be created where it is named before the device is asked
// anything, rather than after minutes of reading.
bool OutputsCanBeCreated(const TRunState& run, const TSettings& settings, const TToolConsole& console) {
  if (run.IsWrite || run.IsCompare) return true;
  std::vector<std::string> names {run.NFName, run.FFName};
  if (settings.Digest) names.push_back(DigestFileName(run.FFName));
  for (const std::string& name : names) {
    const TFileResult can = CheckCanCreate(name);
    if (can.Ok) continue;
    console.FileError(name, TFileAccess::Writing,
                      can.Reason + MissingFolderNote(name) + "; nothing was asked of the device");
    return false;
  }
  return true;
}

// The images to write or compare must be the pair their digest file
// describes, when they have one: a changed or truncated image, or the NVR
// of another backup, is refused before the port is opened.
bool ImagesMatchDigest(const TRunState& run, const TPairImages& images, const TSettings& settings,
                       const TToolConsole& console) {
  if (!(run.IsWrite || run.IsCompare) || !settings.Digest) return true;
  const TDigestCheck check = CheckAgainstDigest(run.NFName, images.Nvr, run.FFName, images.Fram);
  if (check.State == TDigestCheck::TState::Absent || check.State == TDigestCheck::TState::Match) return true;
  console.Reason("Refused: " + check.Reason + (run.IsWrite ? "; nothing was written to the device" : "") +
                 " (Digest = no skips this check)");
  return false;
}

// A restore first keeps the device's memory as an undo pair: its folder
// must take the pair before the device is asked anything, rather than
// after the minutes of reading.
bool UndoPairCanBeWritten(const TRunState& run, const TSettings& settings, const TToolConsole& console) {
  if (!run.IsWrite || !settings.Undo) return true;
  const TUndoNames names = UndoPairNames(UndoPlaceOf(run, settings.UndoFolder), std::chrono::system_clock::now());
  const TFileResult can = CheckCanCreate(names.Fram);
  if (can.Ok) return true;
  console.Reason("Refused: the undo pair cannot be written as " + names.Fram + ": " + can.Reason +
                 MissingFolderNote(names.Fram) +
                 "; nothing was asked of the device. Name a folder you can write to as UndoFolder in the settings "
                 "file " + settings.File + " to keep undo pairs there (Undo = no restores without an undo pair)");
  return false;
}

// The usage text, then the help for this platform and the version to quote
// in a fault report. Asked for (--help), all of it is the answer, on
// standard output; after a wrong command line standard output keeps the
// usage text alone, as scripts know it, and the rest goes to standard error.
void PrintHelp(const TToolConsole& console, bool asked, const TCommandLine& line, const TProgram& program) {
  PrintUsage(console);
  std::vector<std::string> lines = PlatformHelpLines(line.Settings.Name, program.Path);
  lines.push_back(std::string("memxfr ") + BuildVersionText());
  for (const std::string& line : lines) {
    if (asked) {
      console.Line(line);
    } else {
      console.Reason(line);
    }
  }
}

// "--help" (or "-h", or "/?" and "/help" as Windows programs take it) and "--version"
// alone are asked for, not mistakes: they end with success, as such
// arguments do elsewhere.
bool AnswerQuestion(const TCommandLine& line, const TToolConsole& console, const TProgram& program) {
  if (line.Positional.size() != 1 || !line.SettingsArgument.empty()) return false;
  const std::string& arg = line.Positional[0];
  if (arg == "--help" || arg == "-h" || arg == "/?" || LowerAscii(arg) == "/help") {
    PrintHelp(console, true, line, program);
  } else if (arg == "--version") {
    console.Line(std::string("memxfr ") + BuildVersionText());
  } else {
    return false;
  }
  return true;
}

uint8_t ReportOutcome(TTransferOutcome outcome, TRegistrator& link, const TToolConsole& console,
                      const TStopCheck& stop) {
  switch (outcome) {
    case TTransferOutcome::Done:
      break;
    // Nothing or not all was moved: the run says so after the reason.
    case TTransferOutcome::LinkFailed:
    case TTransferOutcome::InputImage:
    case TTransferOutcome::Spliced:
      console.Line("Error data exchange");
      return FailureExit(link);
    // The image's or the comparison's own message has said what went
    // wrong; "Error data exchange" would blame the exchange.
    case TTransferOutcome::OutputImage:
    case TTransferOutcome::Verify:
    case TTransferOutcome::WrongModel:
      return FailureExit(link);
    // As a shell reports a command a signal ended: 128 + its number.
    case TTransferOutcome::Interrupted:
      FailureExit(link);
      return static_cast<uint8_t>(128 + (stop ? stop() : 0));
  }
  link.Close();
  console.Line("Finished.");
  return 0;
}

TRunOutcome RunOutcomeOf(TTransferOutcome outcome) {
  switch (outcome) {
    case TTransferOutcome::Done: return TRunOutcome::Done;
    case TTransferOutcome::Interrupted: return TRunOutcome::Interrupted;
    default: return TRunOutcome::Failed;
  }
}

// The port and why it did not open: "<port>: <reason>", or one sentence
// when the reason goes on from the port ("<port> is locked by process N").
std::string PortReason(const std::string& port, const std::string& reason) {
  return port + (reason.rfind("is ", 0) == 0 ? " " : ": ") + reason;
}

// Why the port did not open, then what is left to do. A port another
// program holds is the right one: who holds it and what to do, no list of
// ports. Otherwise what was probably meant, and, for a serial port, which
// ports there are.
// The reason is the port's own; the rest are notes.
void ExplainPortFailure(const std::string& port, const std::string& error, const TToolConsole& console) {
  if (!error.empty()) console.Reason(PortReason(port, error));
  if (PortIsHeld(error)) {
    for (const std::string& line : HeldPortHints(port, error)) console.Note(line);
    return;
  }
  if (const std::string guess = PortNameGuess(port); !guess.empty()) console.Note(guess);
  if (!SchemeOf(ParsePort(port).Scheme).Network) {
    for (const std::string& line : SerialPortHints(port)) console.Note(line);
  }
}

// A run that went through needed the reconnections; the operator should
// know the line is not steady. One that ended with the connection lost
// says so, rather than counting the attempts. A serial port is opened
// again (a USB adapter that dropped off the bus), not reconnected.
void ReportReconnections(int count, bool lost, bool serial, const TToolConsole& console) {
  const std::string times = std::to_string(count) + (count == 1 ? " time" : " times");
  if (serial) {
    if (lost) {
      console.Reason(count == 0 ? "the port went away and could not be opened again"
                                : "the port was opened again " + times + ", then went away and was not opened again");
    } else if (count > 0) {
      console.Reason("the port was opened again " + times);
    }
    return;
  }
  if (lost) {
    console.Reason(count == 0 ? "the connection was lost and could not be re-established"
                              : "the connection was re-established " + times + ", then lost and not re-established");
  } else if (count > 0) {
    console.Note("the connection was re-established " + times);
  }
}

// The console as the run speaks to it, with the reasons kept for the
// record: only Reason's lines say why a run did not finish; warnings,
// notices and summaries go by Note and are never taken for one.
TToolConsole RecordingConsole(const TToolConsole& console, std::vector<TSaidLine>& said) {
  TToolConsole recording = console;
  recording.Reason = [&console, &said](std::string_view line) {
    said.push_back({std::string(line), true});
    console.Reason(line);
  };
  recording.Noted = [&said](std::string_view line) { said.push_back({std::string(line), false}); };
  if (!recording.ErrOut) {
    // A console without its own stream for standard error's text: the
    // text goes out as Reason's, unrecorded.
    recording.ErrOut = [&console](std::string_view text) {
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      console.Reason(text);
    };
  }
  return recording;
}

// A closed pipe on standard output stopped nothing (the run finished its
// commit or its statement), but the status must not say all went well.
uint8_t OutputLostExit(const TToolConsole& console, TRunReport& report) {
  report.Outcome = TRunOutcome::Failed;
  report.Reason = "Standard output could not be written (its reader went away, or the disk is full): the run is "
                  "complete, but its output is not";
  console.Reason(report.Reason);
  return 1;
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The folder relative names in the record are taken from, as UTF-8.
std::string CurrentFolder() {
  std::error_code error;
  const std::u8string folder = std::filesystem::current_path(error).u8string();
  return error ? "" : std::string(folder.begin(), folder.end());
}

// The report file: MEMXFR_REPORT, set for a script's runs, before the
// settings file's Report.
std::string ReportFileName(const TSettings& settings) {
  const char* environment = std::getenv("MEMXFR_REPORT");
  if (environment && *environment) return environment;
  return settings.Report;
}

// A report that cannot be written does not change the run's outcome: it is
// a warning, as a session log's trouble is.
void SaveReport(const std::string& file, const TRunReport& report, const TToolConsole& console,
                const TStopCheck& stop) {
  if (file.empty()) return;
  TFileResult saved = TFileResult::Success();
  {
    // The run's own line or the second interruption's, never both.
    THeldInterruptions held;
    saved = AppendReportLine(file, ReportLine(report), [&stop] { return stop && stop() != 0; });
    DisarmSuddenRecord();
  }
  if (!saved.Ok) console.Note("Warning: the report file " + file + " cannot be written: " + saved.Reason);
}

// The report a caller asked for is written at the end: a FIFO, a device or
// a folder under its name refuses the run before the port is opened.
bool ReportCanBeWritten(const TSettings& settings, const TToolConsole& console) {
  const std::string file = ReportFileName(settings);
  const std::string whyNot = file.empty() ? "" : NotPlainFileReason(file);
  if (whyNot.empty()) return true;
  console.Reason("Refused: the report file " + file + " cannot be written: " + whyNot +
                 "; nothing was sent to the device.");
  return false;
}

// From here on a second interruption, which ends the process at once, still
// leaves the run's one line: the run's own fields, "interrupted", and the
// last words as its reason.
void ArmSuddenRecordOf(const TRunReport& report, const std::string& file) {
  if (file.empty()) return;
  TRunReport sudden = report;
  sudden.Outcome = TRunOutcome::Interrupted;
  const TReportPieces pieces = ReportPiecesOf(sudden, false);
  const auto startMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(report.Start.time_since_epoch()).count();
  ArmSuddenRecord({file, pieces.Head, pieces.Middle, pieces.Rest, static_cast<int64_t>(startMs)});
}

uint8_t Refused(TRunReport& report, TRegistrator& link) {
  report.Outcome = TRunOutcome::Refused;
  return FailureExit(link);
}

// The five arguments into the run's state, and into the report as given,
// so far as they were, whatever check failed. False: refused, and said why.
bool ArgumentsAccepted(const TCommandLine& line, const TProgram& program, const TToolConsole& console,
                       TRunState& run, TRunReport& report) {
  run.Program = program.Name;
  run.SettingsArgument = line.SettingsArgument;
  run.Label = EnvironmentText("MEMXFR_LABEL");
  std::string problem;
  const TArgCheck check = CheckArguments(line.Positional, run, problem);
  if (line.Positional.size() > 0) report.Port = line.Positional[0];
  if (line.Positional.size() > 2) report.Mode = UpperAscii(line.Positional[2]);
  report.Baud = run.BRate;
  switch (check) {
    case TArgCheck::Usage:
      // The usage text stays on standard output as scripts know it; what
      // was wrong comes last on standard error, where the eye lands.
      PrintHelp(console, false, line, program);
      // "-f my.ini" makes the name an argument of its own, and the count wrong.
      if (line.Positional.size() != 5 && line.SettingsNameMissing) {
        problem += " (`-f` takes its file name without a blank: -fFILE)";
      }
      console.Reason(problem);
      report.Reason = problem;  // the help's lines come before it
      return false;
    case TArgCheck::Silent:
      // Standard output stays empty, as scripts expect; the reason does not.
      console.Reason(problem);
      return false;
    case TArgCheck::Ok:
      break;
  }
  return true;
}

// Everything checked before the device is asked anything: the settings,
// the outputs (claimed for the whole run) and, in modes W and V, the
// images, read once here: what is checked is what is sent. False: refused,
// and said why.
bool ReadyForTheDevice(const TRunState& run, const TSettingsChoice& choice, const TToolConsole& console,
                       TSettings& settings, TOutputClaim& claim, TPairImages& images) {
  if (!LoadSettings(choice, settings, console)) return false;
  if (!ReportCanBeWritten(settings, console)) return false;
  if (!TwoOutputFiles(run, settings, console)) return false;
  if (!ClaimOutputs(run, console, claim)) return false;
  if (!OutputsCanBeCreated(run, settings, console)) return false;
  const bool usesImages = run.IsWrite || run.IsCompare;
  if (usesImages && LoadPairImages(run, images) && !ImagesMatchDigest(run, images, settings, console)) return false;
  if (usesImages && !PairImagesFit(run, images, console)) return false;
  return UndoPairCanBeWritten(run, settings, console);
}

// The port opened, or said why not and what to do.
bool PortOpened(TRegistrator& link, const TRunState& run, const TSettings& settings, const TProgram& program,
                const TToolConsole& console, const TStopCheck& stop) {
  if (!OpenLink(link, run.Port, run.BRate, settings, program.Path, console, stop)) {
    console.Line("Error port <" + run.Port + ">opening.");
    ExplainPortFailure(run.Port, link.OpenError(), console);
    return false;
  }
  if (!link.OpenWarning().empty()) {
    console.Note("Warning: " + run.Port + ": " + link.OpenWarning() + "; the run goes on");
  }
  return true;
}

// The transfer over the open link, the run's line for its outcome, and what
// the reconnections were.
uint8_t TransferAndSay(TRegistrator& link, const TRunState& run, TPairImages& images, const TSettings& settings,
                       const TToolConsole& console, const TStopCheck& stop, TRunReport& report) {
  const TTransferOutcome outcome = RunTransfer(link, run, images, settings, console, stop, report.Transfer);
  report.Outcome = RunOutcomeOf(outcome);
  const uint8_t result = ReportOutcome(outcome, link, console, stop);
  report.Transfer.Counts.Reconnections = link.Reconnections();
  // An interruption's own reason is the last word on a run the operator
  // stopped, a reconnection included.
  const bool lost = link.ConnectionLost() && outcome != TTransferOutcome::Interrupted;
  // A run that found another device behind the connection made again has
  // said how often it was.
  if (outcome != TTransferOutcome::Spliced) {
    ReportReconnections(link.Reconnections(), lost, link.IsCOMPort(), console);
  }
  return result;
}

uint8_t RunSteps(TRegistrator& link, const TCommandLine& line, const TProgram& program, const TToolConsole& console,
                 const TStopCheck& stop, TSettings& settings, TRunReport& report) {
  TRunState run;
  if (!ArgumentsAccepted(line, program, console, run, report)) return Refused(report, link);
  // Held until the run ends: no other run reads or writes these files
  // meanwhile.
  TOutputClaim claim;
  TPairImages images;
  if (!ReadyForTheDevice(run, line.Settings, console, settings, claim, images)) return Refused(report, link);
  ArmSuddenRecordOf(report, ReportFileName(settings));
  if (!PortOpened(link, run, settings, program, console, stop)) {
    report.Outcome = TRunOutcome::Failed;
    return FailureExit(link);
  }
  return TransferAndSay(link, run, images, settings, console, stop, report);
}

}  // namespace

uint8_t RunMemxfr(TRegistrator& link, const TCommandLine& line, const TToolConsole& console,
                  const TStopCheck& stop, const TProgram& program) {
  if (AnswerQuestion(line, console, program)) {
    TRunReport unsaved;
    return console.OutputLost && console.OutputLost() ? OutputLostExit(console, unsaved) : 0;
  }
  TRunReport report;
  report.Version = BuildVersionText();
  report.Label = EnvironmentText("MEMXFR_LABEL");
  report.Host = MachineName();
  report.Cwd = CurrentFolder();
  report.Start = std::chrono::system_clock::now();
  std::vector<TSaidLine> said;
  TSettings settings;
  uint8_t result = RunSteps(link, line, program, RecordingConsole(console, said), stop, settings, report);
  // Standard output has had all of the run's text: the record says how the
  // process ends, not how the transfer did.
  if (result == 0 && console.OutputLost && console.OutputLost()) result = OutputLostExit(console, report);
  report.End = std::chrono::system_clock::now();
  report.ExitStatus = result;
  SetReasonLines(report, said);
  SaveReport(ReportFileName(settings), report, console, stop);
  return result;
}
