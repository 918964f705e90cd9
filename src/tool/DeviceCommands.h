// The transfer's commands to the device, each asked again within its
// attempts when the failure may be passing (the line, or a request the
// device says arrived damaged), and the run's watch on the line: once it
// has shown noise, a chunk counts only when a second read agrees with it
// (LineCheck).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Memxfr.h"
#include "Report.h"
#include "Regist.h"

// How one command (with its attempts) ended.
enum class TAsked {
  Done,
  Failed,       // the reason is on the console
  Interrupted,  // the operator asked the run to stop; nothing more was sent
};

// One memory command's place: the area, its selector and device address.
struct TChunkPlace {
  const char* Area;     // "NVR" or "FRAM", for messages
  const char* Sel;      // the area selector
  int32_t Address;      // the device address of the chunk's first byte
  int32_t Offs;         // the chunk's offset in its area, for messages
  int32_t Count;        // bytes
};

class TDeviceCommands {
 public:
  TDeviceCommands(TRegistrator& link, TParamList& params, const TSettings& settings, const TToolConsole& console,
                  TStopCheck stop);

  // The size query: the FRAM size the information reply gives.
  TAsked QuerySize(int32_t& framSize);
  // On a line that has shown noise, asks the size again until two answers
  // agree; Failed when they agree on another size than sizeUsed.
  TAsked ConfirmSize(int32_t sizeUsed);

  // One read; on a line that needs confirmation, reads until two agree.
  // confirmed tells which it was.
  TAsked Read(const TChunkPlace& place, uint8_t* dest, bool& confirmed);
  // A chunk read before the line showed noise, held in held: reads it
  // until two readings (held among them) agree, and leaves the agreed
  // bytes in held.
  TAsked Confirm(const TChunkPlace& place, uint8_t* held);
  // One read, never confirmed.
  TAsked ReadOnce(const TChunkPlace& place, std::vector<uint8_t>& bytes);
  // One write of the same bytes to the same address, asked again after
  // passing failures; on a line that needs confirmation, read back from
  // readBack and written again until the device holds them.
  TAsked Write(const TChunkPlace& place, const uint8_t* data, const TChunkPlace& readBack);
  // One write of the same bytes to the same address, asked again after
  // passing failures, never read back: a restore reads every chunk back
  // once all are written (see TTransfer's CompareWritten).
  TAsked WriteOnce(const TChunkPlace& place, const uint8_t* data);
  // A chunk written earlier read back different from its image: the line's
  // doing (a garbled write or reading), counted so, and written again as
  // Write does.
  TAsked Mend(const TChunkPlace& place, const uint8_t* data, const TChunkPlace& readBack);

  // Whether chunks must be confirmed: LineCheck always, or auto once the
  // line has shown noise.
  bool Confirming() const;
  // Whether the line has shown noise in this run.
  bool Noisy() const;
  // Replies and requests the line spoiled, as far as the run could tell.
  uint32_t SpoiledReplies() const;
  uint32_t DamagedRequests() const { return Damaged; }
  // The interruption that stopped a command, 0 when none did.
  int StopSignal() const { return Signal; }
  // One line on what the line did, for the end of a run that saw noise.
  std::string NoiseSummary() const;
  // The line standard error gets the first time the run sees noise (what
  // the run now does about it); none when empty.
  void SetNoiseNotice(std::string line) { NoiseNotice = std::move(line); }
  // The counts of the run's record that the commands keep (the chunk
  // counts of the transfer's own are left at 0).
  TRunCounts Counts() const;

 private:
  TAsked Ask(uint8_t command, const std::vector<std::string>& params, const std::string& request,
             const std::function<bool()>& usable, const std::function<std::string()>& unusableText);
  bool AskAgain(const TCommandResult& result) const;
  void NoteAnswer(const TCommandResult& result);
  void TellNoise();
  bool Stopped();
  int Readings() const;
  std::string LineCauses() const;

  TRegistrator& Link;
  TParamList& Params;
  const TSettings& Settings;
  const TToolConsole& Console;
  TStopCheck Stop;
  int Signal = 0;
  TRegistrator::TLineNoise Base;  // the link's counts when the run began
  uint32_t Unusable = 0;     // replies answered well whose data could not be used
  uint32_t Disagreed = 0;    // readings that another reading of the chunk did not confirm
  uint32_t Damaged = 0;      // requests the device said arrived damaged
  uint32_t Sent = 0;         // commands sent, each attempt counted
  uint32_t Repeated = 0;     // attempts after the first
  uint32_t Confirmed = 0;    // chunks a second reading or a reading back confirmed
  bool SawNoise = false;
  std::string NoiseNotice;
  bool Told = false;  // the notice was given
};
