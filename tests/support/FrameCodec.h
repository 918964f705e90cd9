// The test side of the frame format: reply frames built and request frames
// taken apart by hand, independent of the link's own frame code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A reply frame built by hand from the frame format, independent of the
// link's own frame code.
inline std::string ReplyFrame(char id, const std::string& code, const std::string& err,
                              const std::vector<std::string>& fields, bool lowerCheck = false) {
  std::string body;
  body += id;
  body += code + err;
  for (const auto& f : fields) body += f + '\x1C';
  body += '\x03';
  unsigned x = 0;
  for (unsigned char c : body) x ^= c;
  char bcc[3];
  std::snprintf(bcc, sizeof bcc, lowerCheck ? "%02x" : "%02X", x);
  return "\x02" + body + bcc;
}

// One request frame as the device sees it.
struct SeenRequest {
  std::string Password;
  char Id = 0;
  std::string Code;
  std::vector<std::string> Params;
};

inline bool ParseRequest(const std::string& frame, SeenRequest& out, std::size_t pwLen = 4) {
  if (frame.size() < pwLen + 7 || frame[0] != '\x02') return false;
  const std::size_t etx = frame.find('\x03');
  if (etx == std::string::npos || etx + 3 != frame.size()) return false;
  out.Password = frame.substr(1, pwLen);
  out.Id = frame[1 + pwLen];
  out.Code = frame.substr(2 + pwLen, 2);
  out.Params.clear();
  std::string data = frame.substr(4 + pwLen, etx - 4 - pwLen);
  while (!data.empty()) {
    const std::size_t fs = data.find('\x1C');
    if (fs == std::string::npos) return false;  // every parameter ends with FS
    out.Params.push_back(data.substr(0, fs));
    data.erase(0, fs + 1);
  }
  return true;
}
