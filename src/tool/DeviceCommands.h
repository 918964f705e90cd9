// The transfer's commands to the device, and every decision about them:
// which failure is asked again within its attempts (the line's, or a
// request the device says arrived damaged), when a chunk counts only once
// a second reading agrees with it (LineCheck: always, or once the line has
// shown noise or the connection was made again), and what the run must
// check again before its end. The transfer only sequences areas and files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "Report.h"
#include "Regist.h"
#include "Settings.h"
#include "ToolConsole.h"

// The chunk's bytes from the first reply field of a read, as the bytes
// arrived: it must hold two hex digits (either case) for every byte asked
// for, or it is no chunk at all and dest is left alone.
bool DecodeChunk(const std::vector<std::string>& fields, int32_t count, uint8_t* dest);

// Whether a line of progress is due on a file or a pipe, which takes whole
// lines: one every few seconds, so that no long stretch goes by without a
// word, and few enough for a log.
class TEveryFewSeconds {
 public:
  void Said() { Last = std::chrono::steady_clock::now(); }
  // True (and counted as said) when final or when the last line is a few
  // seconds old.
  bool Due(bool final = false) {
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - Last < std::chrono::seconds(3)) return false;
    Last = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};

// How one command (with its attempts), or one check, ended.
enum class TAsked {
  Done,
  Failed,       // the reason is on the console
  Interrupted,  // the operator asked the run to stop; nothing more was sent
  // After the connection was made again the device answered otherwise
  // than before it: perhaps another register. The reason is on the console.
  Moved,
};

// What the run does with the device's memory.
enum class TRunKind { Backup, Restore, Comparison };

// One memory command's place: the area, its selector and device address.
struct TChunkPlace {
  const char* Area;     // "NVR" or "FRAM", for messages
  const char* Sel;      // the area selector
  int32_t Address;      // the device address of the chunk's first byte
  int32_t Offs;         // the chunk's offset in its area, for messages
  int32_t Count;        // bytes
};

// What the run knows of a chunk it holds.
struct TChunkNote {
  bool Confirmed = false;  // a second reading agreed with it
  int Connection = 0;      // connections made again before it was read or written
};

// A chunk the transfer holds: read from the device (Bytes as read), or
// written to it (Bytes as the image has them).
struct THeldChunk {
  TChunkPlace Place;  // where it is read
  uint8_t* Bytes;
  TChunkNote* Note;
  TChunkPlace WritePlace = {};  // where it was written, for a restore's chunks
};

class TDeviceCommands {
 public:
  TDeviceCommands(TRegistrator& link, const TSettings& settings, const TToolConsole& console, TStopCheck stop);

  // The size query: the FRAM size the information reply gives.
  TAsked QuerySize(int32_t& framSize);

  // A chunk read for keeping (a backup, the undo pair, Verify): one
  // reading, and on a line that needs confirmation readings until two agree.
  TAsked Read(const TChunkPlace& place, uint8_t* dest, TChunkNote& note);
  // A chunk read to be compared with bytes expected (mode V): one reading.
  TAsked ReadToCompare(const TChunkPlace& place, uint8_t* dest, TChunkNote& note);
  // One write, asked again after passing failures: writing the same bytes
  // to the same address again leaves the device as one write would.
  TAsked Write(const TChunkPlace& place, const uint8_t* data, TChunkNote& note);
  // A restore's chunk: not written where the device holds its bytes
  // already (held: the device's bytes there as the undo read found them
  // and the writes since changed them; nullptr when unknown), written
  // otherwise, and held then takes them. skipped tells which.
  TAsked WriteUnlessHeld(const TChunkPlace& place, const uint8_t* data, uint8_t* held, TChunkNote& note,
                         bool& skipped);

  // The end of a read: a chunk read before the line showed noise is read
  // until two readings agree; one read over an earlier connection is read
  // afresh until two readings agree, and Moved when they do not agree with
  // what it held. Then, on a line that needs confirmation, the size is
  // asked again. The agreed bytes are left in each chunk. Nothing with
  // LineCheck = off.
  TAsked SettleReadings(std::vector<THeldChunk>& chunks, int32_t framSize);
  // Mode V, a chunk compared with the bytes expected: one equal to them
  // needs no second reading (noise does not make up the bytes expected);
  // one that differs is confirmed by a second reading when it is its
  // area's first difference (a reply garbled unseen must not call a good
  // backup bad) or the line needs confirmation; never with LineCheck = off.
  // The bytes left in the chunk are those to compare.
  TAsked ConfirmDifference(const THeldChunk& chunk, const uint8_t* expected, bool first);
  // Mode V, the end: after a reconnection, the chunks compared over an
  // earlier connection read afresh (Moved when they read otherwise); on a
  // line that needs confirmation, the size asked again.
  TAsked SettleComparison(std::vector<THeldChunk>& chunks, int32_t framSize);
  // The end of a restore on a line that needs confirmation (checked tells
  // whether it did): every chunk read back once; one that differs from its
  // image written again and read back until it holds it (mended counts
  // them), unless it was written over an earlier connection, where two
  // agreeing readings that differ mean another device (Moved).
  TAsked SettleWrites(std::vector<THeldChunk>& chunks, int32_t framSize, bool& checked, uint32_t& mended);

  // The interruption that stopped a command, 0 when none did.
  int StopSignal() const { return Signal; }
  // The line for the end of a run whose chunks were confirmed: why they
  // were (noise, a reconnection, or LineCheck = always) and what was done;
  // empty when none was.
  std::string ConfirmationText(const std::string& what) const;
  // The line for the end of a run that saw noise: what the line did and
  // what the run did about it; empty on a quiet line.
  std::string NoiseText(const std::string& what) const;
  // The line standard error gets the first time the run sees noise: what
  // a run of this kind now does about it (nothing with LineCheck = off,
  // where the operator chose not to watch).
  void SetNoiseNotice(TRunKind kind);
  // The counts of the run's record that the commands keep (the chunk
  // counts of the transfer's own are left at 0).
  TRunCounts Counts() const;

 private:
  using TReading = std::vector<uint8_t>;

  // The reply's fields, as the bytes arrived: usable says whether they are
  // what was asked for, unusableText why not.
  using TFields = std::vector<std::string>;
  TAsked Ask(uint8_t command, const std::vector<std::string>& params, const std::string& request,
             const std::function<bool(const TFields&)>& usable,
             const std::function<std::string(const TFields&)>& unusableText);
  TAsked ReadOnce(const TChunkPlace& place, TReading& bytes);
  template <class T>
  TAsked UntilTwoAgree(std::vector<T> seen, const std::function<TAsked(T&)>& take, const std::string& request,
                       T& agreed);
  TAsked ReadUntilTwoAgree(const TChunkPlace& place, std::vector<TReading> seen, TReading& agreed);
  TAsked Confirm(THeldChunk& chunk);
  TAsked ReadAfresh(THeldChunk& chunk, const std::string& before);
  TAsked ConfirmSize(int32_t sizeUsed);
  TAsked Mend(THeldChunk& chunk);
  static std::string PassName(const std::string& held);
  TAsked InPasses(std::vector<THeldChunk>& chunks, const std::string& held,
                  const std::function<TAsked(THeldChunk&, int)>& check);
  // Whether the line has shown noise in this run.
  bool Noisy() const;
  // Connections made again in this run.
  int Reconnections() const;
  bool Confirming() const;
  bool EarlierConnection(const TChunkNote& note) const { return note.Connection < Reconnections(); }
  void Note(TChunkNote& note) const { note.Connection = Reconnections(); }
  // A chunk confirmed over this connection, counted once however often.
  void MarkConfirmed(TChunkNote& note) {
    Note(note);
    if (!note.Confirmed) ++Confirmed;
    note.Confirmed = true;
  }
  bool AskAgain(const TCommandResult& result) const;
  void NoteAnswer(const TCommandResult& result);
  void NoteDisagreement();
  void TellNoise();
  bool Stopped();
  int Readings() const;
  std::string NoiseSummary() const;
  std::string LineCauses() const;
  std::string ReconnectionText() const;
  std::string MovedText(const TChunkPlace& place, const std::string& before) const;

  TRegistrator& Link;
  const TSettings& Settings;
  const TToolConsole& Console;
  TStopCheck Stop;
  int Signal = 0;
  TRegistrator::TLineNoise Base;  // the link's counts when the run began
  int BaseReconnections = 0;      // and its reconnections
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
