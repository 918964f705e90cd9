// The run's record as one line of JSON.
#include "Report.h"

#include <cstdio>

#include "Console.h"
#include "Sha256.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped, and
// everything outside ASCII as UTF-16 \u escapes (a byte that is not UTF-8
// becomes U+FFFD, so the line stays valid JSON).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char16_t unit : Utf8ToUtf16(text)) {
    if (unit == u'"') {
      out += "\\\"";
    } else if (unit == u'\\') {
      out += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      // Six characters and the terminating zero make seven bytes; a 16-bit unit never needs more
      // than the four hex digits.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out + "\"";
}

// For fields that may be unknown: a script sees null rather than an empty string. Fields that go
// straight through Quoted stay strings even when empty.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

std::string ListOrNull(const std::vector<std::string>& texts) {
  if (texts.empty()) return "null";
  std::string out = "[";
  // Only the opening bracket is there before the first item, so a size above 1 means a comma is
  // due. An empty text still adds its two quotes, so the test holds after it too.
  for (const std::string& text : texts) out += (out.size() > 1 ? "," : "") + Quoted(text);
  return out + "]";
}

// Each line-end character becomes one blank, so a CR LF pair leaves two and the length does not
// change.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Where the reason stands among the lines said: the line that is the
// reason given, else the first reason; said.size() when it is not there.
std::size_t ReasonAt(const std::vector<TSaidLine>& said, const std::string& given) {
  for (std::size_t i = 0; i < said.size(); ++i) {
    // A note is passed over even when its text equals the given reason. The comparison is exact,
    // line ends included.
    if (said[i].IsReason && (given.empty() || said[i].Text == given)) return i;
  }
  return said.size();
}

const char* OutcomeName(TRunOutcome outcome) {
  switch (outcome) {
    case TRunOutcome::Done: return "done";
    case TRunOutcome::Failed: return "failed";
    case TRunOutcome::Interrupted: return "interrupted";
    case TRunOutcome::Refused: return "refused";
  }
  // Reached only by a value outside the enumeration; the record then still has a valid outcome.
  return "failed";
}

std::string ImageObject(const TImageRecord& image) {
  return "{\"path\":" + Quoted(image.Path) + ",\"size\":" + std::to_string(image.Size) +
         ",\"sha256\":" + Quoted(image.Sha256) + "}";
}

std::string ImageOrNull(const std::optional<TImageRecord>& image) { return image ? ImageObject(*image) : "null"; }

std::string UndoObject(const std::optional<TUndoRecord>& undo) {
  if (!undo) return "null";
  return "{\"nvr\":" + ImageObject(undo->Nvr) + ",\"fram\":" + ImageObject(undo->Fram) +
         ",\"digest\":" + Quoted(undo->Digest) + ",\"command\":" + Quoted(undo->Command) + "}";
}

std::string CountsObject(const TRunCounts& c) {
  return "{\"commands\":" + std::to_string(c.Commands) + ",\"attempts_repeated\":" +
         std::to_string(c.AttemptsRepeated) + ",\"replies_spoiled\":" + std::to_string(c.RepliesSpoiled) +
         ",\"chunks_confirmed\":" + std::to_string(c.ChunksConfirmed) + ",\"chunks_written\":" +
         std::to_string(c.ChunksWritten) + ",\"chunks_written_again\":" + std::to_string(c.ChunksWrittenAgain) +
         ",\"chunks_skipped_equal\":" + std::to_string(c.ChunksSkippedEqual) +
         ",\"reconnections\":" + std::to_string(c.Reconnections) + "}";
}

std::string Seconds(std::chrono::system_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char text[32];
  // The zero padding keeps the fraction right: 2005 ms gives 2.005, not 2.5. Working in integers
  // also keeps the decimal point whatever the locale.
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

void SetReasonLines(TRunReport& report, const std::vector<TSaidLine>& said) {
  report.ReasonLines.clear();
  if (report.Outcome == TRunOutcome::Done) return;
  // The search must come before OneLine changes the reason: the lines said still have their own
  // line ends, and a reason of several lines would no longer match.
  std::size_t at = ReasonAt(said, report.Reason);
  if (report.Reason.empty() && at < said.size()) report.Reason = said[at].Text;
  report.Reason = OneLine(report.Reason);
  // A given reason that was never said stands alone, as the loop below then has nothing to run
  // over. Otherwise the loop adds it: from note A, reason B, note C the lines are B and C.
  if (at == said.size() && !report.Reason.empty()) report.ReasonLines.push_back(report.Reason);
  for (; at < said.size(); ++at) {
    if (!said[at].Text.empty()) report.ReasonLines.push_back(OneLine(said[at].Text));
  }
}

TImageRecord ImageRecordOf(const std::string& path, const std::vector<uint8_t>& bytes) {
  return {path, static_cast<int64_t>(bytes.size()), Sha256Hex(bytes.data(), bytes.size())};
}

std::string IsoUtcText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps the time of day from going negative even before 1970.
  // 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date {day};
  const hh_mm_ss time {ms - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

TReportPieces ReportPiecesOf(const TRunReport& r, bool countsKnown) {
  const TTransferRecord& t = r.Transfer;
  // The keys a script looks at first come first.
  TReportPieces p;
  // Head stops right after a key, so the caller must append the exit status as a bare number next.
  // The outcome needs no escaping, being one of OutcomeName's plain words.
  p.Head = "{\"mode\":" + Quoted(r.Mode) + ",\"outcome\":\"" + OutcomeName(r.Outcome) + "\",\"exit_status\":";
  p.Middle = ",\"version\":" + Quoted(r.Version) + ",\"start\":" + Quoted(IsoUtcText(r.Start));
  // Middle and Rest each begin with their own comma, and Rest leaves the outermost brace open for
  // the caller to close. A FRAM size of 0 becomes null, so an unanswered query is not read as a
  // size.
  p.Rest = ",\"label\":" + OrNull(r.Label) + ",\"host\":" + OrNull(r.Host) + ",\"port\":" + Quoted(r.Port) +
           ",\"baud\":" + std::to_string(r.Baud) + ",\"cwd\":" + OrNull(r.Cwd) +
           ",\"fram_size\":" + (t.FramSize > 0 ? std::to_string(t.FramSize) : "null") +
           ",\"device_state\":" + OrNull(t.DeviceState) + ",\"images\":{\"nvr\":" + ImageOrNull(t.Nvr) +
           ",\"fram\":" + ImageOrNull(t.Fram) + "},\"undo\":" + UndoObject(t.Undo) +
           ",\"counts\":" + (countsKnown ? CountsObject(t.Counts) : "null");
  return p;
}

std::string ReportLine(const TRunReport& r) {
  const TReportPieces p = ReportPiecesOf(r, true);
  // The keys for the reason, its lines, the end and the duration are written here, not in the
  // pieces; other code that joins the pieces must supply them itself, in this order.
  return p.Head + std::to_string(r.ExitStatus) + ",\"reason\":" + OrNull(r.Reason) +
         ",\"reason_lines\":" + ListOrNull(r.ReasonLines) + p.Middle + ",\"end\":" + Quoted(IsoUtcText(r.End)) +
         ",\"duration_s\":" + Seconds(r.End - r.Start) + p.Rest + "}\n";
}
