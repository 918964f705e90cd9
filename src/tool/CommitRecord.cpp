// The record of a pair's commit as text: what it writes down before the
// first move, and how a later run reads it back.
#include "CommitRecord.h"

#include <algorithm>

#include "Digest.h"

namespace {

// Writing and reading mirror each other: CommitRecordText lays out four lines, and
// ParseCommitRecord splits them and hands each part to its own parser. Every parser returns an
// empty string for success or the reason for refusal, and the first reason ends the reading, with
// the record perhaps partly filled. The commit line must be parsed before the kept line, because
// its flags decide what each kept word may be. Index 0, 1, 2 means the same file in every array
// and both lines.
constexpr int kRecordedFiles = 3;  // NVR, FRAM, digest

}  // namespace

std::string CommitRecordText(const TCommitRecord& record) {
  std::string earlier, kept = "kept";
  for (int i = 0; i < kRecordedFiles; ++i) {
    earlier += record.Earlier[i] ? "NFD"[i] : '-';
    kept += " " + (record.Earlier[i] ? record.KeptHex[i] : std::string("-"));
  }
  // DigestText must bring its own final newline, since "commit" follows it directly. With the NVR
  // and digest present earlier but no FRAM, the lines read "commit earlier=N-D digest=write" and
  // "kept H - H".
  return record.DigestText + "commit earlier=" + earlier + " digest=" + (record.WithDigest ? "write" : "remove") +
         "\n" + kept + "\n";
}

namespace {

// The third line: "commit earlier=NFD digest=write|remove".
std::string ParseCommitLine(const std::string& line, TCommitRecord& record) {
  const std::string head = "commit earlier=";
  const std::string notRecord = "its third line is not \"commit earlier=NFD digest=write|remove\"";
  // The length is tested first, so the three flags can be indexed: the head has 15 characters, the
  // flags sit at 15 to 17 and the tail starts at 18.
  if (line.size() < head.size() + 3 || line.compare(0, head.size(), head) != 0) return notRecord;
  const std::string tail = line.substr(head.size() + 3);
  if (tail != " digest=write" && tail != " digest=remove") return notRecord;
  for (int i = 0; i < kRecordedFiles; ++i) {
    const char c = line[head.size() + static_cast<std::size_t>(i)];
    // Each letter counts only in its own place: "FN-" is refused at its first character.
    if (c != "NFD"[i] && c != '-') return notRecord;
    record.Earlier[i] = c == "NFD"[i];
  }
  record.WithDigest = tail == " digest=write";
  return {};
}

bool IsHash(const std::string& word) {
  return word.size() == 64 && word.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The fourth line: "kept H H H", the hash of each earlier file kept, "-"
// where there was none. Records of version 1.3 end before it.
std::string ParseKeptLine(const std::string& line, TCommitRecord& record) {
  const std::string notKept = "its last line is not \"kept\" and the hashes of the earlier files";
  std::size_t at = 0;
  if (line.compare(0, 4, "kept") != 0) return notKept;
  at = 4;
  for (int i = 0; i < kRecordedFiles; ++i) {
    if (at >= line.size() || line[at] != ' ') return notKept;
    // The last word has no blank after it, so find returns npos and min turns that into the line's
    // end. In "kept - - -", at moves from 4 to 6, 8 and 10, the line's size.
    const std::size_t end = std::min(line.find(' ', at + 1), line.size());
    const std::string word = line.substr(at + 1, end - at - 1);
    // A doubled blank yields an empty word, which is neither a hash nor "-", and is refused.
    if (record.Earlier[i] ? !IsHash(word) : word != "-") return notKept;
    record.KeptHex[i] = record.Earlier[i] ? word : std::string();
    at = end;
  }
  // Anything after the third word leaves at short of the end.
  return at == line.size() ? std::string() : notKept;
}

}  // namespace

std::string ParseCommitRecord(const std::string& text, TCommitRecord& record) {
  record = {};
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // A last line without its newline may have been cut off in writing, so the whole text is
    // refused.
    if (end == std::string::npos) return "it is not a whole record of a commit (its last line has no end)";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 3 && lines.size() != 4) return "it is not a whole record of a commit";
  record.DigestText = lines[0] + "\n" + lines[1] + "\n";
  if (std::string why = ParseDigestText(record.DigestText, record.NvrHex, record.FramHex, &record.NvrName);
      !why.empty()) {
    return why;
  }
  if (std::string why = ParseCommitLine(lines[2], record); !why.empty()) return why;
  // With three lines KeptHex stays empty even where Earlier is true: there, empty means unknown,
  // not absent.
  return lines.size() == 4 ? ParseKeptLine(lines[3], record) : std::string();
}

