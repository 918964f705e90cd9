// The Telnet codec of the RFC 2217 line: data and commands apart, however
// the wire bytes are cut into reads, and answers that never loop.
#include <gtest/gtest.h>

#include "Telnet.h"

namespace {

using namespace telnet;

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s += static_cast<char>(b);
  return s;
}

// What the codec made of some wire bytes.
struct Decoded {
  std::string Data;
  std::string Replies;
  std::vector<TComPortReply> ComPort;
};

// Decodes the wire in pieces cut at the given points (empty: in one piece).
Decoded DecodeInPieces(TSession& session, const std::string& wire, const std::vector<std::size_t>& cuts = {}) {
  Decoded d;
  std::size_t start = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(wire.size());
  for (const std::size_t end : ends) {
    std::string piece = wire.substr(start, end - start);
    std::vector<uint8_t> buffer(piece.begin(), piece.end());
    const int n = session.Decode(buffer.data(), static_cast<int>(buffer.size()), buffer.data());
    d.Data.append(buffer.begin(), buffer.begin() + n);
    start = end;
  }
  d.Replies = session.TakeReplies();
  d.ComPort = session.TakeComPortReplies();
  return d;
}

// A session whose opening requests the server has taken: BINARY both ways.
TSession Agreed() {
  TSession s;
  s.Requests();
  std::vector<uint8_t> acks;
  for (const int b : {IAC, DO, kBinary, IAC, WILL, kBinary, IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead,
                      IAC, DO, kComPort}) {
    acks.push_back(static_cast<uint8_t>(b));
  }
  s.Decode(acks.data(), static_cast<int>(acks.size()), acks.data());
  return s;
}

struct DecodeRow {
  const char* name;
  std::string wire;
  std::string data;
  std::string replies = "";
  std::vector<std::pair<int, std::string>> comPort = {};
};

// Every row is decoded whole and cut at every point: a command split across
// two reads must come out the same.
TEST(TelnetDecode, DataAndCommandsComeApartWhereverTheReadsCut) {
  const DecodeRow rows[] = {
      {.name = "plain data", .wire = "\x02KVTA 02\x1C\x03", .data = "\x02KVTA 02\x1C\x03"},
      {.name = "doubled IAC is one data byte 0xFF", .wire = Bytes({'a', IAC, IAC, IAC, IAC, 'b'}),
       .data = Bytes({'a', 0xFF, 0xFF, 'b'})},
      {.name = "NOP and GA vanish", .wire = Bytes({'a', IAC, 241, 'b', IAC, 249}), .data = "ab"},
      {.name = "ECHO offered is declined", .wire = Bytes({'a', IAC, WILL, kEcho, 'b'}), .data = "ab",
       .replies = Bytes({IAC, DONT, kEcho})},
      {.name = "unknown option asked of us is declined", .wire = Bytes({IAC, DO, 24, 'x'}), .data = "x",
       .replies = Bytes({IAC, WONT, 24})},
      {.name = "modem state mid-data", .wire = Bytes({'1', IAC, SB, kComPort, 107, 0x30, IAC, SE, '2'}),
       .data = "12", .comPort = {{107, "\x30"}}},
      {.name = "doubled IAC inside a subnegotiation",
       .wire = Bytes({IAC, SB, kComPort, 101, 0, IAC, IAC, 0, IAC, IAC, IAC, SE, 'z'}), .data = "z",
       .comPort = {{101, Bytes({0, 0xFF, 0, 0xFF})}}},
      {.name = "another option's subnegotiation is dropped", .wire = Bytes({'a', IAC, SB, 24, 1, IAC, SE, 'b'}),
       .data = "ab"},
      {.name = "a command cuts a subnegotiation short",
       .wire = Bytes({IAC, SB, kComPort, 106, 1, IAC, WILL, kEcho, 'q'}), .data = "q",
       .replies = Bytes({IAC, DONT, kEcho}), .comPort = {{106, "\x01"}}},
      {.name = "CR NUL stays on a binary stream", .wire = Bytes({13, 0, 13, 10}), .data = Bytes({13, 0, 13, 10})},
  };
  for (const DecodeRow& row : rows) {
    for (std::size_t cut = 0; cut <= row.wire.size(); ++cut) {
      TSession session = Agreed();
      const Decoded d = DecodeInPieces(session, row.wire, cut == 0 ? std::vector<std::size_t> {}
                                                                   : std::vector<std::size_t> {cut});
      SCOPED_TRACE(std::string(row.name) + ", cut at " + std::to_string(cut));
      EXPECT_EQ(d.Data, row.data);
      EXPECT_EQ(d.Replies, row.replies);
      ASSERT_EQ(d.ComPort.size(), row.comPort.size());
      for (std::size_t i = 0; i < d.ComPort.size(); ++i) {
        EXPECT_EQ(d.ComPort[i].Code, row.comPort[i].first);
        EXPECT_EQ(d.ComPort[i].Value, row.comPort[i].second);
      }
    }
  }
}

// Without BINARY a Telnet stream writes a bare CR as CR NUL.
TEST(TelnetDecode, CrNulIsABareCrWhileTheServerIsNotBinary) {
  TSession session;
  session.Requests();
  std::string wire = Bytes({IAC, WONT, kBinary, 'a', 13, 0, 'b', 13, 10, 13});
  EXPECT_EQ(DecodeInPieces(session, wire).Data, Bytes({'a', 13, 'b', 13, 10, 13}));
  EXPECT_EQ(session.Theirs(kBinary), TOptionState::Refused);
  // The NUL of a CR NUL cut between two reads is still dropped.
  EXPECT_EQ(DecodeInPieces(session, Bytes({0, 'c'})).Data, "c");
}

// A subnegotiation is kept to a message's length however the server fills
// it, doubled IACs included (the fuzz target found those added past the cap).
TEST(TelnetDecode, ASubnegotiationIsCappedEvenWhenItIsAllDoubledIac) {
  TSession session = Agreed();
  std::string wire = Bytes({IAC, SB, kComPort, 101});
  for (int i = 0; i < 1000; ++i) wire += Bytes({IAC, IAC});
  wire += Bytes({IAC, SE, 'z'});
  const Decoded d = DecodeInPieces(session, wire);
  EXPECT_EQ(d.Data, "z");
  ASSERT_EQ(d.ComPort.size(), 1u);
  EXPECT_EQ(d.ComPort[0].Value, std::string(62, '\xFF'));
}

TEST(TelnetEncode, IacIsDoubledAndCrGetsANulOnlyWhileWeAreNotBinary) {
  const std::string data = Bytes({'K', 0xFF, 'V', 13, 0xFF, 0xFF});
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  TSession notYet;
  EXPECT_EQ(notYet.Encode(p, data.size()), Bytes({'K', 0xFF, 0xFF, 'V', 13, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Agreed().Encode(p, data.size()), Bytes({'K', 0xFF, 0xFF, 'V', 13, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TelnetEncode, ComPortCommandDoublesIacInItsValue) {
  EXPECT_EQ(TSession::ComPortCommand(SetBaudRate, Bytes({0, 0, 0xFF, 0xFF})),
            Bytes({IAC, SB, kComPort, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
  EXPECT_EQ(TSession::ComPortCommand(PurgeData, kPurgeReceived), Bytes({IAC, SB, kComPort, 12, 1, IAC, SE}));
}

// The server's answers to our requests, and its own requests crossing ours,
// are taken without a word: answering them would start a loop.
TEST(TelnetNegotiation, AnswersAndCrossingRequestsAreNotAnswered) {
  TSession s;
  EXPECT_EQ(s.Requests(), Bytes({IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSuppressGoAhead, IAC, DO,
                                 kSuppressGoAhead, IAC, WILL, kComPort}));
  EXPECT_EQ(s.Ours(kComPort), TOptionState::Asked);
  // A server that asked first, as ser2net does, then answers ours again.
  const std::string wire = Bytes({IAC, WILL, kSuppressGoAhead, IAC, DO, kSuppressGoAhead, IAC, WILL, kEcho, IAC,
                                  DO, kBinary, IAC, WILL, kBinary, IAC, DO, kComPort, IAC, DO, kSuppressGoAhead});
  const Decoded d = DecodeInPieces(s, wire);
  EXPECT_EQ(d.Replies, Bytes({IAC, DONT, kEcho}));
  for (const uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) EXPECT_EQ(s.Ours(option), TOptionState::On);
  for (const uint8_t option : {kBinary, kSuppressGoAhead}) EXPECT_EQ(s.Theirs(option), TOptionState::On);
  EXPECT_EQ(s.Theirs(kEcho), TOptionState::Off);
}

TEST(TelnetNegotiation, RefusalsAndWithdrawals) {
  TSession s;
  s.Requests();
  Decoded d = DecodeInPieces(s, Bytes({IAC, DONT, kComPort, IAC, WONT, kBinary}));
  EXPECT_EQ(d.Replies, "");
  EXPECT_EQ(s.Ours(kComPort), TOptionState::Refused);
  EXPECT_EQ(s.Theirs(kBinary), TOptionState::Refused);
  // A server that changes its mind later is taken at its word, once.
  s.TakeReplies();
  d = DecodeInPieces(s, Bytes({IAC, DO, kComPort, IAC, DO, kComPort}));
  EXPECT_EQ(d.Replies, Bytes({IAC, WILL, kComPort}));
  EXPECT_EQ(s.Ours(kComPort), TOptionState::On);
  // Withdrawing an option that was on is acknowledged.
  s.TakeReplies();
  d = DecodeInPieces(s, Bytes({IAC, DONT, kComPort, IAC, DONT, kComPort}));
  EXPECT_EQ(d.Replies, Bytes({IAC, WONT, kComPort}));
  EXPECT_EQ(s.Ours(kComPort), TOptionState::Off);
}

}  // namespace
