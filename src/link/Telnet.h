// The Telnet side of a remote serial port (RFC 854/855 option negotiation,
// RFC 2217 COM-PORT-OPTION): what goes on the wire and what comes off it,
// without any input or output, so that every host can test it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace telnet {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t CR = 13, NUL = 0;

// Options.
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server's answer to each
// carries the code plus kServerReply.
enum TComPortCommand : uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  PurgeData = 12,
};
constexpr uint8_t kServerReply = 100;

// Values of the commands above that the link uses.
constexpr uint8_t kParityNone = 1, kStopOne = 1;
constexpr uint8_t kNoFlowControl = 1, kDtrOff = 9, kRtsOff = 12;
constexpr uint8_t kPurgeReceived = 1;  // the server's buffer of bytes from the device

// One option on one side of the connection. Asked: we sent the request and
// wait for the answer; Refused: the answer was no.
enum class TOptionState : uint8_t { Off, Asked, On, Refused };

// A COM-PORT-OPTION message from the server: its code and its value bytes.
struct TComPortReply {
  uint8_t Code = 0;
  std::string Value;
};

// Both directions of one Telnet connection whose client wants a transparent
// 8-bit data stream: BINARY both ways, SUPPRESS-GO-AHEAD both ways, and
// COM-PORT-OPTION on its own side. Every other option is declined.
class TSession {
 public:
  // The opening requests; marks the options asked.
  std::string Requests();

  // Data bytes as they go on the wire: IAC doubled; CR followed by NUL
  // while our side is not binary.
  std::string Encode(const uint8_t* data, std::size_t len) const;

  // Takes the bytes that came off the wire and writes the data bytes among
  // them to out (which may be in, as data never outgrows the wire bytes);
  // returns their count. Commands may arrive anywhere, split across calls:
  // their state carries over. Answers to the server's requests collect in
  // Replies; COM-PORT-OPTION messages in ComPortReplies.
  int Decode(const uint8_t* in, int len, uint8_t* out);

  // A COM-PORT-OPTION subnegotiation with the given command and value.
  static std::string ComPortCommand(uint8_t command, const std::string& value);
  static std::string ComPortCommand(uint8_t command, uint8_t value) {
    return ComPortCommand(command, std::string(1, static_cast<char>(value)));
  }

  TOptionState Ours(uint8_t option) const { return Us[option]; }
  TOptionState Theirs(uint8_t option) const { return Him[option]; }

  // Our answers to the server's requests not yet sent, handed out once.
  std::string TakeReplies() { return std::exchange(Replies, {}); }
  // The server's COM-PORT-OPTION messages not yet taken, in order of
  // arrival, handed out once.
  std::vector<TComPortReply> TakeComPortReplies() { return std::exchange(ComPortReplies, {}); }

 private:
  std::string Replies;
  std::vector<TComPortReply> ComPortReplies;
  enum class TState : uint8_t { Data, Iac, Verb, Sub, SubIac };

  void Command(uint8_t verb, uint8_t option);
  void EndSubnegotiation();
  void Reply(uint8_t verb, uint8_t option);

  std::array<TOptionState, 256> Us {};   // options we perform (WILL/WONT)
  std::array<TOptionState, 256> Him {};  // options the server performs (DO/DONT)
  TState State = TState::Data;
  uint8_t Verb = 0;
  bool AfterCr = false;  // the last data byte was CR, on a non-binary stream
  std::string Sub;       // the subnegotiation being read, its option first
};

}  // namespace telnet
