// The settings' values, each with its default: what a run is told by its
// settings file, and what the link's configuration starts from.
#pragma once

#include <cstdint>
#include <string>

// The built-in values the link's configuration (TLinkConfig) starts from
// too. TSettings's members are the one place the defaults are written; the
// table below shows them as the file writes them.
constexpr const char* kDefaultPassword = "KVTA";
// Long enough for a 64-byte reply at 9600 baud with a slow adapter, short
// enough that a silent device is noticed quickly.
constexpr int32_t kDefaultReadTO = 500;
constexpr int32_t kDefaultAskTO = 15;
constexpr int32_t kDefaultChunkAttempts = 10;
// Long enough for a serial-device server that is restarted to listen again.
constexpr int32_t kDefaultReconnectTimeout = 5;

// When a chunk must be confirmed by a second read (and a write read back):
// Auto once the line has shown noise, Always from the start, Off never.
enum class TLineCheck { Auto, Always, Off };

// The settings the program knows, with their defaults: written here only.
struct TSettings {
  std::string Password = kDefaultPassword;  // text; at most 4 single-byte characters
  int32_t ReadTimeout = kDefaultReadTO;     // ms, the read time-out of one byte
  int32_t AnswerTimeout = kDefaultAskTO;    // s, the longest wait for one answer
  bool Log = false;               // write the session log next to the executable
  int32_t ChunkAttempts = kDefaultChunkAttempts;  // attempts at one memory chunk before giving up
  bool Verify = false;            // read back and compare after writing
  TLineCheck LineCheck = TLineCheck::Auto;  // confirming chunks on a noisy line
  bool Digest = true;             // read mode writes <FRAM-File>.sha256; write mode checks it
  int32_t ReconnectTimeout = kDefaultReconnectTimeout;  // s a dropped connection is made again within
  std::string LogFile;            // the session log's file; empty: next to the program
  std::string Report = {};        // append one JSON line per run to this file; empty: none
  bool Undo = true;               // mode W keeps the device's memory as an undo pair first
  std::string UndoFolder = {};    // where the undo pair goes; empty: beside the FRAM image
  // Restore a FRAM image of the other model's size (64 KiB into a 32 KiB
  // register), which is refused otherwise.
  bool ForceOtherModel = false;
  // Not a setting: the file these were read from, named where a setting is
  // the remedy for a failure.
  std::string File = {};
  // Not a setting: whether that file was there and read (the default file
  // may be absent).
  bool FileRead = false;

  bool operator==(const TSettings&) const = default;
};
