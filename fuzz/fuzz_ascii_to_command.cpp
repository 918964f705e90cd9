// ASCIIToCommand on arbitrary text: no crash, one byte out for each
// single-byte character, SOH never sent as itself, and the bytes after the
// first NUL passed on unchanged.
#include <cstdint>
#include <string>

#include "CodePage.h"
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool cp866 = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string out = ASCIIToCommand(text, cp866);
  const std::string ansi = codepage::Utf8ToAnsi(text);
  // One byte out for each single-byte character.
  FUZZ_CHECK(out.size() == ansi.size());
  const std::size_t nul = ansi.find('\0');
  if (nul != std::string::npos) FUZZ_CHECK(out.compare(nul, std::string::npos, ansi, nul) == 0);
  // SOH never leaves as itself.
  FUZZ_CHECK(out.substr(0, nul).find('\x01') == std::string::npos);
  return 0;
}
