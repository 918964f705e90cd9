// The link's session log: one line per event, the time of day first, in
// the Windows-1251 code page, flushed at once. The link has no console:
// trouble with the file is told once, through a callback, and the run goes
// on without it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "LinkConfig.h"

class TSessionLog {
 public:
  using TTroubleReport = std::function<void(const std::string& fileName, const std::string& reason)>;

  TSessionLog() = default;
  ~TSessionLog() { Close(); }
  TSessionLog(const TSessionLog&) = delete;
  TSessionLog& operator=(const TSessionLog&) = delete;

  // Opens (appends to) the file and writes the header, and the program's
  // line when program is not empty. onTrouble hears of the first trouble.
  void Open(const std::string& fileName, const std::string& program, TTroubleReport onTrouble);
  void Close();

  void Timed(const std::string& ansiText);  // the time of day goes first
  // A frame sent; its password (the bytes after STX) never in the clear.
  void Sent(const std::string& bytes, const std::string& password);
  // A lost connection and every attempt to make it again, with the reason.
  void Connection(TConnectionStep step, const std::string& reason);
  // The first reason the log gave trouble, or empty.
  const std::string& Trouble() const { return Failure; }

  // Events are written: the configuration's Log, off while the exchange
  // drains stale bytes.
  bool On() const { return Enabled; }
  void SetOn(bool on) { Enabled = on; }

 private:
  bool Enabled = false;
  void Line(const std::string& ansiText);
  void ReportTrouble(const std::string& what);

  std::FILE* File = nullptr;
  std::string Name;
  std::string Failure;
  TTroubleReport OnTrouble;
};
