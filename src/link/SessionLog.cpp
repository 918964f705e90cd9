// The session log.
#include "SessionLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "Platform.h"
#include "Protocol.h"

namespace {

// Date as dd.mm.yyyy and time as hh:mm:ss, the formats the log always uses.
std::string FormatDate(const std::tm& tm) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  return buf;
}

std::string FormatTime(const std::tm& tm) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

void TSessionLog::Open(const std::string& fileName, const std::string& program, TTroubleReport onTrouble) {
  if (File) return;
  Name = fileName;
  OnTrouble = std::move(onTrouble);
  // UTF-8 names: on Windows the program may sit in a folder with any name.
  // Only a plain file is written: a FIFO or a device under the name is
  // named, and the run goes on without a log.
  std::string whyNot;
  File = OpenPlainFile(Name, "ab", whyNot);
  if (!File) {
    if (Failure.empty()) {
      Failure = "cannot be opened: " + whyNot;
      if (OnTrouble) OnTrouble(Name, Failure);
    }
    return;
  }
  const std::tm tm = LocalTimeNow();
  std::string stamp = FormatDate(tm);
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) stamp += " " + FormatTime(tm);
  Line(codepage::Utf8ToAnsi("------ Запуск версия 2.1.38 ---- ") + stamp + " ----------------");
  // The header's version is the link's; a fault report needs the program's.
  if (!program.empty()) Line(codepage::Utf8ToAnsi("------ Программа " + program));
}

void TSessionLog::Close() {
  if (File) std::fclose(File);
  File = nullptr;
}

// The log is what a fault report carries.
void TSessionLog::Connection(TConnectionStep step, const std::string& reason) {
  if (!Enabled) return;
  switch (step) {
    case TConnectionStep::Lost: Timed(codepage::Utf8ToAnsi("Связь потеряна: " + reason)); break;
    case TConnectionStep::AttemptFailed:
      Timed(codepage::Utf8ToAnsi("Попытка восстановить связь не удалась: " + reason));
      break;
    case TConnectionStep::Made: Timed(codepage::Utf8ToAnsi("Связь восстановлена")); break;
    case TConnectionStep::GaveUp: Timed(codepage::Utf8ToAnsi("Связь не восстановлена: " + reason)); break;
  }
}

void TSessionLog::Line(const std::string& ansiText) {
  if (!File) return;
  const bool written = std::fwrite(ansiText.data(), 1, ansiText.size(), File) == ansiText.size() &&
                       std::fwrite("\r\n", 1, 2, File) == 2 && std::fflush(File) == 0;
  if (!written) ReportTrouble("cannot be written");
}

// Called right after the failing call, while errno still holds its reason.
void TSessionLog::ReportTrouble(const std::string& what) {
  const int code = errno;
  if (!Failure.empty()) return;
  Failure = what + ": " + (code != 0 ? std::strerror(code) : "unknown reason");
  if (OnTrouble) OnTrouble(Name, Failure);
}

void TSessionLog::Timed(const std::string& ansiText) { Line(FormatTime(LocalTimeNow()) + ansiText); }

void TSessionLog::Sent(const std::string& bytes, const std::string& password) {
  std::string shown = bytes;
  if (!password.empty() && shown.size() > password.size() && shown[0] == sSTX &&
      shown.compare(1, password.size(), password) == 0) {
    shown.replace(1, password.size(), "****");
  }
  Timed("->" + shown);
}
