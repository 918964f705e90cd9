/*
 * Keeps the tail of what a peer sent to quote in the reason it closed, and gives lines a default
 * frame gap.
 */
#include "Transport.h"

#include "Protocol.h"
#include "TextParse.h"

namespace {
constexpr std::size_t kHeardBytes = 160;
bool Printable(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F; }
}  // namespace

void KeepHeard(std::string& heard, const uint8_t* data, int len) {
  if (len <= 0) return;
  heard.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  // Drops the oldest bytes: 150 held plus 20 new leaves the last 160.
  if (heard.size() > kHeardBytes) heard.erase(0, heard.size() - kHeardBytes);
}

std::string PeerClosedText(const std::string& heard) {
  std::string line;
  for (const char c : heard) {
    if (c == '\r' || c == '\n') {
      // Leading line ends are skipped; one after printable text ends the quote.
      if (!line.empty()) break;
    } else if (Printable(c)) {
      line += c;
    }
  }
  const std::string text = TrimText(line);
  return text.empty() ? "the server closed the connection" : "the server closed the connection, saying \"" + text + "\"";
}

// Without :: the name would find this method itself.
int32_t TTransport::FrameGapMs(int32_t baud, int32_t readMs) const { return ::FrameGapMs(baud, false, readMs); }
