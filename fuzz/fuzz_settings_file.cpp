// The settings file as the program reads it: any bytes, fed whole and in
// pieces. Both ways must give the same verdict; a refusal is one line that
// names the file and a line of it, with no raw control byte; an accepted
// file has no line over the limit and only values the transfer can use.
//
// Input: byte 0 sets the size of the pieces (1 to 256 bytes), the rest is
// the file's text.
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "Settings.h"
#include "SettingsTable.h"

namespace {

// The lines as the parser splits them: at LF, CR LF or a lone CR.
std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0, length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      longest = std::max(longest, length);
      length = 0;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      ++length;
    }
  }
  return std::max(longest, length);
}

// "fuzz.ini:<line>: <what>; <allowed>", the line within the file.
void CheckMessage(const std::string& message, const std::string& text) {
  const std::string head = "fuzz.ini:";
  FUZZ_CHECK(message.rfind(head, 0) == 0);
  std::size_t i = head.size();
  long line = 0;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && line < 100000000) {
    line = line * 10 + (message[i++] - '0');
  }
  FUZZ_CHECK(line >= 1);
  FUZZ_CHECK(static_cast<std::size_t>(line) <= text.size() + 1);
  FUZZ_CHECK(message.compare(i, 2, ": ") == 0);
  FUZZ_CHECK(message.find("; ", i) != std::string::npos);
  for (const char c : message) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  TSettingsFile whole("fuzz.ini");
  const bool parsed = whole.Parse(text);
  TSettingsFile pieces("fuzz.ini");
  pieces.Begin();
  bool fed = true;
  for (std::size_t at = 0; fed && at < text.size(); at += piece) {
    fed = pieces.Feed(text.data() + at, std::min(piece, text.size() - at));
  }
  fed = fed && pieces.Finish();
  FUZZ_CHECK(fed == parsed);
  FUZZ_CHECK(pieces.Error() == whole.Error());
  FUZZ_CHECK(pieces.Values() == whole.Values());
  if (!parsed) {
    CheckMessage(whole.Error(), text);
    return 0;
  }
  // A byte-order mark may stand before the first line's limit.
  FUZZ_CHECK(LongestLine(text) <= kSettingsLineLimit + 3);
  FUZZ_CHECK(whole.Entries().size() == whole.Values().size());
  FUZZ_CHECK(whole.Entries().size() <= SettingsTable().size());

  TSettings s;
  std::string error;
  if (!ReadSettings(whole, s, error)) {
    CheckMessage(error, text);
    return 0;
  }
  FUZZ_CHECK(s.ReadTimeout >= 1 && s.ReadTimeout <= 60000);
  FUZZ_CHECK(s.AnswerTimeout >= 1 && s.AnswerTimeout <= 3600);
  FUZZ_CHECK(s.ChunkAttempts >= 1 && s.ChunkAttempts <= 1000);
  FUZZ_CHECK(s.ReconnectTimeout >= 0 && s.ReconnectTimeout <= 3600);
  std::string bytes;
  FUZZ_CHECK(PasswordBytes(s.Password, bytes) && bytes.size() <= 4);
  return 0;
}
