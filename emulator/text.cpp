// Fault-rule syntax and the small text conversion the device needs.
#include <cctype>
#include <cstdlib>

#include "regemu.h"

namespace regemu {

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};

// Serves both directions, parsing and printing. A kind without an entry here can't be written in a
// rule and prints as "?".
constexpr KindName kKinds[] = {
    {FaultKind::Error, "error"},        {FaultKind::Silent, "silent"},     {FaultKind::Noise, "noise"},
    {FaultKind::Enq, "enq"},            {FaultKind::AckFirst, "ackfirst"}, {FaultKind::BadBcc, "badbcc"},
    {FaultKind::LowerBcc, "lowerbcc"},  {FaultKind::ForeignId, "foreignid"}, {FaultKind::Split, "split"},
    {FaultKind::Drop, "drop"},          {FaultKind::LowerHex, "lowerhex"},
    {FaultKind::ShortData, "shortdata"}, {FaultKind::BadHex, "badhex"},     {FaultKind::Late, "late"},
};

// A rule's number as an int; Decimal's 9 digits always fit.
bool Number(std::string_view s, int* out) {
  // On failure *out keeps its old value.
  auto v = Decimal(s);
  if (v) *out = static_cast<int>(*v);
  return v.has_value();
}

bool Fail(std::string* error, const std::string& msg) {
  if (error) *error = msg;
  return false;
}

}  // namespace

// Accepts digits only: no sign, space or empty string, though leading zeros pass. The nine-digit
// limit keeps the largest value, 999999999, within a 32-bit long, so the loop needs no overflow
// check.
std::optional<long> Decimal(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

const char* FaultKindName(FaultKind k) {
  for (const auto& kn : kKinds)
    if (kn.kind == k) return kn.name;
  return "?";
}

// Names must match exactly, in lower case.
std::optional<FaultKind> ParseFaultKind(const std::string& name) {
  for (const auto& kn : kKinds)
    if (name == kn.name) return kn.kind;
  return std::nullopt;
}

// COMMAND:OCCURRENCE:KIND
//   COMMAND     two hex digits (91) or "any", optionally @ADDRESS (decimal,
//               as the request writes it): only reads and writes of it
//   OCCURRENCE  N (the N-th), N+C (C of them from the N-th), N+ (the N-th
//               and all later), every (= 1+)
//   KIND        error=CODE (decimal), late=MS (decimal) or one of the other
//               kind names
std::optional<Fault> ParseFault(const std::string& rule, std::string* error) {
  auto c1 = rule.find(':');
  // Without a first colon c2 becomes npos too, so one test covers both. Any third colon stays in
  // the kind and makes it unknown or its number invalid.
  auto c2 = c1 == std::string::npos ? c1 : rule.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    Fail(error, "expected COMMAND:OCCURRENCE:KIND");
    return std::nullopt;
  }
  // "91@12:2+3:error=5" splits into "91@12", "2+3" and "error=5".
  std::string cmd = rule.substr(0, c1), occ = rule.substr(c1 + 1, c2 - c1 - 1), kind = rule.substr(c2 + 1);
  Fault f{FaultKind::Error};
  if (auto at = cmd.find('@'); at != std::string::npos) {
    auto address = Decimal(std::string_view(cmd).substr(at + 1));
    if (!address) {
      Fail(error, "address must be a decimal number after @: " + cmd);
      return std::nullopt;
    }
    f.address = *address;
    // Cuts off the address so that the checks below see the bare command; "any@12" is therefore
    // valid too.
    cmd.resize(at);
  }
  if (cmd == "any") {
    f.command = -1;
  } else if (cmd.size() == 2 && std::isxdigit(static_cast<unsigned char>(cmd[0])) &&
             std::isxdigit(static_cast<unsigned char>(cmd[1]))) {
    // Both characters were checked first because strtol alone would also take a space or a sign,
    // or stop quietly at a bad character. "91" gives 145; -1 for "any" lies outside the possible
    // 0..255.
    f.command = static_cast<int>(std::strtol(cmd.c_str(), nullptr, 16));
  } else {
    Fail(error, "command must be two hex digits or 'any': " + cmd);
    return std::nullopt;
  }
  if (occ == "every") {
    f.occurrence = 1;
    // A count of 0 stands for no end, here and for "N+".
    f.count = 0;
  } else {
    auto plus = occ.find('+');
    // With no plus, substr takes the whole text. "2+3" gives occurrence 2 and count 3, meaning the
    // 2nd, 3rd and 4th.
    std::string first = occ.substr(0, plus);
    if (!Number(first, &f.occurrence) || f.occurrence < 1) {
      Fail(error, "occurrence must be N, N+C, N+ or every (decimal N, C): " + occ);
      return std::nullopt;
    }
    if (plus == std::string::npos) {
      f.count = 1;
    } else if (plus + 1 == occ.size()) {
      f.count = 0;
    } else if (!Number(occ.substr(plus + 1), &f.count) || f.count < 1) {
      Fail(error, "occurrence count must be a positive decimal number: " + occ);
      return std::nullopt;
    }
  }
  auto eq = kind.find('=');
  auto k = ParseFaultKind(kind.substr(0, eq));
  if (!k) {
    Fail(error, "unknown fault kind: " + kind);
    return std::nullopt;
  }
  f.kind = *k;
  if (f.kind == FaultKind::Error) {
    // The test for '=' has to come first: npos + 1 wraps to 0, and the whole kind would be read as
    // the number.
    if (eq == std::string::npos || !Number(kind.substr(eq + 1), &f.code) || f.code < 1 || f.code > 255) {
      Fail(error, "error needs a decimal code 1..255: " + kind);
      return std::nullopt;
    }
  } else if (f.kind == FaultKind::Late) {
    // The delay shares the code field with the error code; f.kind tells which of the two it holds.
    if (eq == std::string::npos || !Number(kind.substr(eq + 1), &f.code) || f.code < 1 || f.code > 60000) {
      Fail(error, "late needs a decimal delay in ms, 1..60000: " + kind);
      return std::nullopt;
    }
  } else if (eq != std::string::npos) {
    Fail(error, "only error and late take a value: " + kind);
    return std::nullopt;
  }
  return f;
}

// Decodes each UTF-8 sequence to a code point and maps that to one Windows-1251 byte. Input that
// can't be decoded or mapped becomes '?' rather than an error, so the result is never longer than
// the input.
std::string Utf8To1251(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    size_t len;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the string gives a single '?' for all that remains.
    if (i + len > utf8.size()) {
      out += '?';
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // After a bad continuation byte only the lead byte is skipped, so the characters behind it
    // survive: E2 41 42 gives "?AB".
    i += ok ? len : 1;
    if (!ok) {
      out += '?';
      continue;
    }
    // The letters U+0410 to U+044F sit in one run from 0xC0, so an offset is enough: D0 94 decodes
    // to U+0414 and becomes 0xC4. The rest are mapped one by one, and -1 marks a code point with
    // no mapping here.
    int ch = -1;
    if (cp < 0x80) ch = static_cast<int>(cp);
    else if (cp >= 0x410 && cp <= 0x44F) ch = static_cast<int>(cp - 0x410 + 0xC0);
    else if (cp == 0x401) ch = 0xA8;  // Ё
    else if (cp == 0x451) ch = 0xB8;  // ё
    else if (cp == 0x2116) ch = 0xB9;  // №
    else if (cp == 0xAB) ch = 0xAB;
    else if (cp == 0xBB) ch = 0xBB;
    else if (cp == 0xA0) ch = 0xA0;
    else if (cp == 0x201C) ch = 0x93;
    else if (cp == 0x201D) ch = 0x94;
    else if (cp == 0x2013) ch = 0x96;
    else if (cp == 0x2014) ch = 0x97;
    out += ch < 0 ? '?' : static_cast<char>(ch);
  }
  return out;
}

}  // namespace regemu
