// The second interruption's record line: fixed storage, and formatting
// with nothing but arithmetic, as a signal handler may do.
#include "SuddenRecord.h"

#include <atomic>
#include <cstring>

namespace {

// Process-wide, as the temporary files' list is (TempFiles.cpp): a signal
// handler cannot be handed anything.
constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kPartSize = 8192;
constexpr std::size_t kLineSize = 4 * kPartSize;

struct TParts {
  char File[kPathSize];
  char Head[kPartSize], Middle[kPartSize], Rest[kPartSize];
  int64_t StartMs;
};

TParts Parts;
std::atomic<int> Armed {0};
char Line[kLineSize];

bool Copy(char* to, std::size_t room, const std::string& from) {
  if (from.size() >= room) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

// Appends to Line at used, as far as it reaches.
struct TLine {
  std::size_t Used = 0;
  void Add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && Used < kLineSize; ++i) Line[Used++] = text[i];
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void AddNumber(int64_t n, int minDigits = 1) {
    char digits[24];
    int count = 0;
    const bool negative = n < 0;
    uint64_t u = negative ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    do {
      digits[count++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u > 0 || count < minDigits);
    if (negative) Add("-", 1);
    while (count > 0) Add(&digits[--count], 1);
  }
  void AddEscape(unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    const char text[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
    Add(text, 6);
  }
  void AddCodePoint(uint32_t cp);
  void AddQuoted(const char* text, std::size_t size);
};

void TLine::AddCodePoint(uint32_t cp) {
  if (cp == '"' || cp == '\\') {
    const char text[2] = {'\\', static_cast<char>(cp)};
    Add(text, 2);
  } else if (cp >= 0x20 && cp < 0x7F) {
    const char c = static_cast<char>(cp);
    Add(&c, 1);
  } else if (cp >= 0x10000) {
    AddEscape(0xD800 + ((cp - 0x10000) >> 10));
    AddEscape(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    AddEscape(cp);
  }
}

// UTF-8 as a JSON string of ASCII, a byte that is not UTF-8 as U+FFFD.
void TLine::AddQuoted(const char* text, std::size_t size) {
  Add("\"", 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = bytes[i];
    const int more = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    uint32_t cp = more == 0 ? lead : more == 1 ? (lead & 0x1F) : more == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool whole = more >= 0 && i + static_cast<std::size_t>(more) < size;
    for (int k = 1; whole && k <= more; ++k) {
      whole = (bytes[i + static_cast<std::size_t>(k)] & 0xC0) == 0x80;
      cp = (cp << 6) | (bytes[i + static_cast<std::size_t>(k)] & 0x3F);
    }
    AddCodePoint(whole ? cp : 0xFFFD);
    i += whole ? static_cast<std::size_t>(more) + 1 : 1;
  }
  Add("\"", 1);
}

}  // namespace

bool ArmSuddenRecord(const TSuddenRecord& record) {
  Armed.store(0);
  if (!Copy(Parts.File, kPathSize, record.File) || !Copy(Parts.Head, kPartSize, record.Head) ||
      !Copy(Parts.Middle, kPartSize, record.Middle) || !Copy(Parts.Rest, kPartSize, record.Rest)) {
    return false;
  }
  Parts.StartMs = record.StartMs;
  Armed.store(1);
  return true;
}

void DisarmSuddenRecord() { Armed.store(0); }

void FormatUtcMs(int64_t ms, char out[25]) {
  // Days to a civil date (the proleptic Gregorian calendar), in integers.
  const int64_t dayMs = 86400000;
  int64_t days = ms / dayMs, rest = ms % dayMs;
  if (rest < 0) rest += dayMs, --days;
  const int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  const int64_t fields[] = {year, month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  const char after[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  std::size_t at = 0;
  for (int f = 0; f < 7; ++f) {
    int64_t v = fields[f] % 10000;
    for (int d = widths[f] - 1; d >= 0; --d, v /= 10) out[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + v % 10);
    at += static_cast<std::size_t>(widths[f]);
    out[at++] = after[f];
  }
  out[at] = '\0';
}

void AppendSuddenRecord(int exitStatus, const char* words, std::size_t wordsSize) {
  if (Armed.exchange(0) == 0) return;
  const int64_t now = UtcMsNow();
  const int64_t duration = now > Parts.StartMs ? now - Parts.StartMs : 0;
  char end[25];
  FormatUtcMs(now, end);
  TLine line;
  line.Add(Parts.Head);
  line.AddNumber(exitStatus);
  line.Add(",\"reason\":");
  // Before the transfer has said anything, and after it has nothing left
  // to say, the interruption is the reason on its own.
  static const char kPlain[] = "Interrupted again: the run ended at once.";
  if (!words) words = kPlain, wordsSize = sizeof kPlain - 1;
  line.AddQuoted(words, wordsSize);
  line.Add(",\"reason_lines\":[");
  line.AddQuoted(words, wordsSize);
  line.Add("]");
  line.Add(Parts.Middle);
  line.Add(",\"end\":\"");
  line.Add(end);
  line.Add("\",\"duration_s\":");
  line.AddNumber(duration / 1000);
  line.Add(".", 1);
  line.AddNumber(duration % 1000, 3);
  line.Add(Parts.Rest);
  line.Add("}\n");
  // A line that did not fit is left out rather than written torn.
  if (line.Used < kLineSize) AppendToFileNow(Parts.File, Line, line.Used);
}
