// The report line's text: JSON whatever the file names and reasons hold,
// the fields where docs/report.md says, times in UTC.
#include <gtest/gtest.h>

#include "Json.h"
#include "Report.h"

namespace {

using namespace std::chrono;

// The first test reads these values back out of the JSON, and the reason-line table starts from
// the same record, so a value changed here needs its expectation changed there. The undo image and
// the count of reconnections stay at their defaults, which the first test expects as null and 0.
TRunReport SampleReport() {
  TRunReport r;
  r.Version = "1.2.0";
  // The odd 123 ms make the end carry into another second and keep its own fraction: 10:15:00.123
  // plus 2500 ms is 10:15:02.623.
  r.Start = sys_days {2026y / 12 / 16} + 10h + 15min + 0s + 123ms;
  r.End = r.Start + 2500ms;
  r.Port = "tcp://127.0.0.1:7000";
  r.Baud = 115200;
  r.Mode = "W";
  r.Outcome = TRunOutcome::Failed;
  r.ExitStatus = 1;
  // Quotes and a tab cannot stand bare inside a JSON string, so this text comes back equal only if
  // the writer escapes them.
  r.Reason = "The write of 64 bytes of NVR at offset 640 failed: \"quoted\"\tand a tab";
  r.Transfer.FramSize = 32768;
  r.Transfer.DeviceState = "NVR restored up to byte 640 of 4096";
  r.Transfer.Nvr = ImageRecordOf("C:\\Service\\nvr.bin", std::vector<uint8_t>(4096, 0));
  // An image with no bytes is still an image: it must be reported with its path and the hash of
  // empty input, not as null. The path also holds a blank and Cyrillic letters.
  r.Transfer.Fram = ImageRecordOf("/srv/касса 1/fram.bin", {});
  r.Transfer.Counts.Commands = 651;
  r.Transfer.Counts.ChunksSkippedEqual = 3;
  return r;
}

TEST(ReportLine, IsOneLineOfJsonWithTheFieldsWhereTheyAreDocumented) {
  const std::string line = ReportLine(SampleReport());
  ASSERT_EQ(line.back(), '\n');
  // find gives the first newline, so finding it at the last position proves there is no other. A
  // reader that splits the report file at newlines depends on this.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto parsed = json::Parse(line.substr(0, line.size() - 1));
  ASSERT_TRUE(parsed) << line;
  const json::Value& v = *parsed;
  EXPECT_EQ(v["mode"].text, "W");
  EXPECT_EQ(v["outcome"].text, "failed");
  EXPECT_EQ(v["exit_status"].number, 1);
  // The parsed text is compared with the unescaped original, so escaping has to be undone exactly,
  // neither missing nor doubled.
  EXPECT_EQ(v["reason"].text, SampleReport().Reason);
  EXPECT_EQ(v["start"].text, "2026-12-16T10:15:00.123Z");
  EXPECT_EQ(v["end"].text, "2026-12-16T10:15:02.623Z");
  // The duration is a string with three decimals, unlike the counts, which are JSON numbers: 2500
  // ms gives "2.500", trailing zeros kept.
  EXPECT_EQ(v["duration_s"].text, "2.500");
  EXPECT_EQ(v["port"].text, "tcp://127.0.0.1:7000");
  EXPECT_EQ(v["baud"].number, 115200);
  EXPECT_EQ(v["fram_size"].number, 32768);
  EXPECT_EQ(v["device_state"].text, "NVR restored up to byte 640 of 4096");
  EXPECT_EQ(v["images"]["nvr"]["path"].text, "C:\\Service\\nvr.bin");
  EXPECT_EQ(v["images"]["nvr"]["size"].number, 4096);
  // The SHA-256 of 4096 zero bytes.
  EXPECT_EQ(v["images"]["nvr"]["sha256"].text, "ad7facb2586fc6e966c004d7d1d16b024f5805ff7cb47c7a85dabd8b48892ca7");
  EXPECT_EQ(v["images"]["fram"]["path"].text, "/srv/касса 1/fram.bin");
  EXPECT_EQ(v["images"]["fram"]["sha256"].text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(v["undo"].IsNull());
  EXPECT_EQ(v["counts"]["commands"].number, 651);
  EXPECT_EQ(v["counts"]["chunks_skipped_equal"].number, 3);
  // SampleReport never sets this count. A count of nothing is the number 0, while an image that
  // was not recorded is null.
  EXPECT_EQ(v["counts"]["reconnections"].number, 0);
}

// What a run does not know is null, not left out: a script finds every key.
TEST(ReportLine, WhatTheRunDidNotLearnIsNull) {
  TRunReport r;
  r.Outcome = TRunOutcome::Refused;
  r.Transfer = {};
  const std::string line = ReportLine(r);
  const auto v = json::Parse(line.substr(0, line.size() - 1));
  ASSERT_TRUE(v) << line;
  EXPECT_EQ((*v)["outcome"].text, "refused");
  for (const char* key : {"reason", "reason_lines", "fram_size", "device_state", "undo"}) {
    // The key's presence is checked apart from its null value, since a key left out would break a
    // script that looks it up.
    EXPECT_TRUE((*v).Has(key)) << key;
    EXPECT_TRUE((*v)[key].IsNull()) << key;
  }
  EXPECT_TRUE((*v)["images"]["nvr"].IsNull());
  EXPECT_TRUE((*v)["images"]["fram"].IsNull());
}

// Bytes that are not UTF-8 (a file name on POSIX may hold any) and control
// characters still make valid JSON, and the line stays ASCII.
TEST(ReportLine, AnyBytesInTextStayValidJson) {
  TRunReport r;
  // The explicit length is 8 characters of path plus 3 bytes: one that is never valid in UTF-8, a
  // control character and DEL.
  r.Port = std::string("/dev/tty\xff\x01\x7f", 11);
  // Without the length of 6 the string would end at its NUL and the test would cover only the "a".
  r.Reason = std::string("a\0b\r\nc", 6);
  const std::string line = ReportLine(r);
  for (const char c : line.substr(0, line.size() - 1)) {
    // This holds whether char is signed or not: a byte from 0x80 up is either negative or above
    // 0x7E, and fails both ways. DEL is excluded too, so it has to be escaped although JSON would
    // allow it bare.
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
  }
  const auto v = json::Parse(line.substr(0, line.size() - 1));
  ASSERT_TRUE(v) << line;
  // The byte 0xFF cannot be kept in JSON and comes back as U+FFFD, which is EF BF BD in UTF-8;
  // 0x01 and 0x7F are valid characters and survive.
  EXPECT_EQ((*v)["port"].text, "/dev/tty\xEF\xBF\xBD\x01\x7F");
  EXPECT_EQ((*v)["reason"].text, std::string("a\0b\r\nc", 6));
}

// The reason's lines: from the reason to the last line said, so that a
// script gets the advice that follows it; the first is the reason itself,
// as the record's `reason` gives it.
TEST(ReportLine, TheReasonLinesRunFromTheReasonToTheEnd) {
  struct Row {
    const char* name;
    TRunOutcome outcome;
    std::string given;  // a reason the run named itself
    std::vector<TSaidLine> said;
    std::string reason;
    std::vector<std::string> lines;
  };
  // The flag marks a line said as a reason. Two lines carry it here, and the first one must win;
  // the empty line must not reach the list.
  const std::vector<TSaidLine> portFailed = {
      {"no answer yet from the device after 3 s", false},
      {"10.0.0.5:4001: cannot open: No such file or directory", true},
      {"Did you mean tcp://10.0.0.5:4001? A network port is written with its scheme", false},
      {"", false},
      {"the port went away and could not be opened again", true},
  };
  // Each newline inside a reason becomes one blank, so the two newlines after the colon leave two
  // blanks. When the run names its reason, the list starts at the said line equal to it, not at
  // the first flagged line.
  const Row rows[] = {
      {"notes before the reason left out, notes and reasons after it kept", TRunOutcome::Failed, "", portFailed,
       "10.0.0.5:4001: cannot open: No such file or directory",
       {"10.0.0.5:4001: cannot open: No such file or directory",
        "Did you mean tcp://10.0.0.5:4001? A network port is written with its scheme",
        "the port went away and could not be opened again"}},
      {"a reason of several lines made one", TRunOutcome::Failed, "",
       {{"failed: code 1 (01h): Функция невыполнима:\n\n< Не была вызвана >", true}, {"Likely causes: x", false}},
       "failed: code 1 (01h): Функция невыполнима:  < Не была вызвана >",
       {"failed: code 1 (01h): Функция невыполнима:  < Не была вызвана >", "Likely causes: x"}},
      {"the reason named by the run, after the help's lines", TRunOutcome::Refused, "1 argument given, 5 expected",
       {{"Port     a serial device", true}, {"1 argument given, 5 expected", true}},
       "1 argument given, 5 expected", {"1 argument given, 5 expected"}},
      {"a reason named but never said stands alone", TRunOutcome::Failed, "Standard output could not be written",
       portFailed, "Standard output could not be written", {"Standard output could not be written"}},
      {"a run that was done has none", TRunOutcome::Done, "", portFailed, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRunReport r = SampleReport();
    r.Outcome = row.outcome;
    // This replaces the sample's own reason. Left in place, it would count as a reason named by
    // the run, and the rows with an empty one would test nothing.
    r.Reason = row.given;
    // The call settles both Reason and ReasonLines, so it has to come before ReportLine, which
    // writes them out.
    SetReasonLines(r, row.said);
    EXPECT_EQ(r.Reason, row.reason);
    EXPECT_EQ(r.ReasonLines, row.lines);
    const std::string line = ReportLine(r);
    const auto v = json::Parse(line.substr(0, line.size() - 1));
    ASSERT_TRUE(v) << line;
    const json::Value& lines = (*v)["reason_lines"];
    // A run with no reason writes null here, not an empty array.
    if (row.lines.empty()) {
      EXPECT_TRUE(lines.IsNull()) << line;
      continue;
    }
    // The sizes must match before the loop below, which indexes both lists by the expected count.
    ASSERT_EQ(lines.items.size(), row.lines.size()) << line;
    EXPECT_EQ(lines.items.front().text, (*v)["reason"].text);
    for (std::size_t i = 0; i < row.lines.size(); ++i) EXPECT_EQ(lines.items[i].text, row.lines[i]);
  }
}

TEST(ReportLine, TimesAreUtcWithMilliseconds) {
  EXPECT_EQ(IsoUtcText(system_clock::time_point {}), "1970-01-01T00:00:00.000Z");
  // A leap day in its last millisecond: rounding the fraction up, or a wrong calendar, would show
  // another day.
  EXPECT_EQ(IsoUtcText(sys_days {2028y / 2 / 29} + 23h + 59min + 59s + 999ms), "2028-02-29T23:59:59.999Z");
}

}  // namespace
