// The digest file beside a backup and the record of a commit in progress:
// both are read back from disk, where anyone may have put anything.
//
// Input: byte 0 chooses the parser (even: the digest file, odd: the record
// of a commit), the rest is the file's text.
//
// A digest accepted has two lower-case 64-digit hashes; a refusal is one
// line. A record accepted is written back, by the function that writes
// records, as exactly the text that was read: nothing in it is ignored (a
// record of version 1.3, without its "kept" line, gets one).
#include <cstdint>
#include <string>

#include "Digest.h"
#include "FuzzCommon.h"
#include "ImageFile.h"
#include "CommitRecord.h"

namespace {

void CheckHash(const std::string& hex) {
  FUZZ_CHECK(hex.size() == 64);
  for (const char c : hex) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

void CheckReason(const std::string& reason) {
  FUZZ_CHECK(!reason.empty());
  FUZZ_CHECK(reason.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::string nvrHex, framHex, nvrName;
    const std::string why = ParseDigestText(text, nvrHex, framHex, &nvrName);
    if (!why.empty()) {
      CheckReason(why);
      return 0;
    }
    CheckHash(nvrHex);
    CheckHash(framHex);
    FUZZ_CHECK(!nvrName.empty());
    return 0;
  }
  TCommitRecord record;
  const std::string why = ParseCommitRecord(text, record);
  if (!why.empty()) {
    CheckReason(why);
    return 0;
  }
  CheckHash(record.NvrHex);
  CheckHash(record.FramHex);
  for (int i = 0; i < 3; ++i) {
    if (!record.Earlier[i]) FUZZ_CHECK(record.KeptHex[i].empty());
    if (!record.KeptHex[i].empty()) CheckHash(record.KeptHex[i]);
  }
  // A record of version 1.3 has no "kept" line; written again, it gets one.
  const std::string written = CommitRecordText(record);
  const bool withKept = text.find("\nkept") != std::string::npos;
  FUZZ_CHECK(withKept ? written == text : written.compare(0, text.size(), text) == 0);
  return 0;
}
