#include "Telnet.h"

namespace telnet {

namespace {

// The options we agree to: a transparent stream, no go-aheads, and the
// serial port's settings on our side.
bool WeWill(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
// The server may echo nothing back: ECHO is declined with the rest.
bool TheyMay(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

std::string Triple(uint8_t verb, uint8_t option) {
  return std::string {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

// A subnegotiation longer than any COM-PORT-OPTION message is not ours to
// understand; it is read to its end and dropped, its length capped.
constexpr std::size_t kLongestSub = 64;

}  // namespace

std::string TSession::Requests() {
  std::string out;
  auto ask = [&](std::array<TOptionState, 256>& side, uint8_t verb, uint8_t option) {
    if (side[option] == TOptionState::On) return;
    side[option] = TOptionState::Asked;
    out += Triple(verb, option);
  };
  ask(Us, WILL, kBinary);
  ask(Him, DO, kBinary);
  ask(Us, WILL, kSuppressGoAhead);
  ask(Him, DO, kSuppressGoAhead);
  ask(Us, WILL, kComPort);
  return out;
}

std::string TSession::Encode(const uint8_t* data, std::size_t len) const {
  const bool binary = Us[kBinary] == TOptionState::On;
  std::string out;
  out.reserve(len + 8);
  for (std::size_t i = 0; i < len; ++i) {
    out += static_cast<char>(data[i]);
    if (data[i] == IAC) out += static_cast<char>(IAC);
    else if (data[i] == CR && !binary) out += static_cast<char>(NUL);
  }
  return out;
}

std::string TSession::ComPortCommand(uint8_t command, const std::string& value) {
  std::string out {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(kComPort),
                   static_cast<char>(command)};
  for (const char c : value) {
    out += c;
    if (static_cast<uint8_t>(c) == IAC) out += c;
  }
  out += static_cast<char>(IAC);
  out += static_cast<char>(SE);
  return out;
}

int TSession::Decode(const uint8_t* in, int len, uint8_t* out) {
  int n = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t b = in[i];
    switch (State) {
      case TState::Data:
        if (b == IAC) {
          State = TState::Iac;
        } else if (AfterCr && b == NUL) {
          AfterCr = false;  // CR NUL stands for a bare CR on a non-binary stream
        } else {
          out[n++] = b;
          AfterCr = b == CR && Him[kBinary] != TOptionState::On;
        }
        break;
      case TState::SubIac:
        if (b == IAC) {
          if (Sub.size() < kLongestSub) Sub += static_cast<char>(b);
          State = TState::Sub;
          break;
        }
        EndSubnegotiation();
        State = TState::Data;
        if (b == SE) break;
        // A command cut the subnegotiation short: it counts as a command.
        [[fallthrough]];
      case TState::Iac:
        State = TState::Data;
        if (b == IAC) {
          out[n++] = b;
          AfterCr = false;
        } else if (b >= WILL && b <= DONT) {
          Verb = b;
          State = TState::Verb;
        } else if (b == SB) {
          Sub.clear();
          State = TState::Sub;
        }
        // Any other command (NOP, GA, DM, ...) carries nothing for us.
        break;
      case TState::Verb:
        Command(Verb, b);
        State = TState::Data;
        break;
      case TState::Sub:
        if (b == IAC) State = TState::SubIac;
        else if (Sub.size() < kLongestSub) Sub += static_cast<char>(b);
        break;
    }
  }
  return n;
}

void TSession::EndSubnegotiation() {
  if (Sub.size() >= 2 && static_cast<uint8_t>(Sub[0]) == kComPort) {
    ComPortReplies.push_back({static_cast<uint8_t>(Sub[1]), Sub.substr(2)});
  }
  Sub.clear();
}

void TSession::Reply(uint8_t verb, uint8_t option) { Replies += Triple(verb, option); }

// Requests are answered only when they change a state, so that the two ends
// never answer each other's answers (RFC 854's rule against loops).
void TSession::Command(uint8_t verb, uint8_t option) {
  const bool enable = verb == WILL || verb == DO;
  const bool theirs = verb == WILL || verb == WONT;
  TOptionState& state = theirs ? Him[option] : Us[option];
  const bool agree = theirs ? TheyMay(option) : WeWill(option);
  if (enable) {
    if (!agree) {
      Reply(theirs ? DONT : WONT, option);
    } else if (state != TOptionState::On) {
      if (state != TOptionState::Asked) Reply(theirs ? DO : WILL, option);
      state = TOptionState::On;
    }
    return;
  }
  if (state == TOptionState::Asked) {
    state = TOptionState::Refused;
  } else if (state == TOptionState::On) {
    state = TOptionState::Off;
    Reply(theirs ? DONT : WONT, option);
  }
}

}  // namespace telnet
