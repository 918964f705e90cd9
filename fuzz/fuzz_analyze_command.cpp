// AnalyzeCommand on arbitrary bytes: no crash, and whatever it accepts as a
// reply with correct check characters really has them.
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  uint8_t code = 0x91, err = 0;
  char16_t id = 0xFFFF;
  std::vector<std::string> params;
  if (!TLinkTesting::AnalyzeCommand(answer, code, id, err, params)) return 0;
  if (answer == std::string(1, sACK)) {
    FUZZ_CHECK(code == 0 && std::ssize(params) == 0);
    return 0;
  }
  if (id == 0xFFFF) {
    // Taken as a frame with wrong check characters: nothing may come out of it.
    FUZZ_CHECK(err == kErrBadAnswer && std::ssize(params) == 0);
    return 0;
  }
  const std::size_t ss = answer.find(sSTX), se = answer.find(sETX);
  FUZZ_CHECK(ss != std::string::npos && se != std::string::npos && ss < se);
  FUZZ_CHECK(answer.compare(se + 1, 2, CalcBCC(std::string_view(answer).substr(ss + 1, se - ss))) == 0);
  FUZZ_CHECK(id == static_cast<unsigned char>(answer[ss + 1]));
  // Every field ends with FS or ETX, so there are no more fields than bytes.
  FUZZ_CHECK(std::ssize(params) <= static_cast<int>(se - ss));
  return 0;
}
