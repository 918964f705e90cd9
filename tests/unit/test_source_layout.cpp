// The source's files include and call one another without circles: no
// file of src includes, directly or through others, a file that includes
// it back, nor calls a function of a file that calls one of its own back.
// A header and its sources count as one (Transport.h and Transport.cpp are
// "Transport"; image_posix.cpp and image_win32.cpp implement ImageFile.h),
// so that a source that calls into a file that calls back into it is a
// circle too. And the tool sees the link through one header.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SourceFile.h"
#include "TextParse.h"

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.rfind('.'));
}

// A name without its platform suffix, lower case: "serial_win32" and
// "serial_posix" are "serial", "SerialNames" is "serialnames".
std::string Stem(const std::string& base) {
  for (const std::string suffix : {"_posix", "_win32"}) {
    if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return LowerAscii(base.substr(0, base.size() - suffix.size()));
    }
  }
  return LowerAscii(base);
}

// "src/link/Transport.cpp" and "Transport.h" are the unit "Transport"; a
// platform's file belongs to the header of its stem ("serialnames_posix.cpp"
// to "SerialNames.h", "serial_win32.cpp" to "serial_posix.h"), or else to
// the header its name begins ("image_posix.cpp" to "ImageFile.h").
std::string Unit(const std::string& path, const std::set<std::string>& headers) {
  const std::string base = BaseName(path);
  if (headers.count(base) > 0) return base;
  if (Stem(base) == LowerAscii(base)) return base;
  for (const std::string& header : headers) {
    if (Stem(header) == Stem(base)) return header;
  }
  for (const std::string& header : headers) {
    if (LowerAscii(header).rfind(Stem(base), 0) == 0) return header;
  }
  return base;
}

// Each unit of src, and the units of src it includes.
std::map<std::string, std::set<std::string>> SourceArrows() {
  std::vector<std::string> files;
  for (const char* folder : {"src/shared", "src/version", "src/link", "src/tool"}) {
    for (const std::string& file : FolderSources(folder)) files.push_back(file);
  }
  std::set<std::string> headers;
  for (const std::string& file : files) {
    if (file.size() > 2 && file.compare(file.size() - 2, 2, ".h") == 0) headers.insert(BaseName(file));
  }
  std::set<std::string> units;
  for (const std::string& file : files) units.insert(Unit(file, headers));
  std::map<std::string, std::set<std::string>> arrows;
  const std::regex include("#include \"([A-Za-z0-9_]+\\.h)\"");
  for (const std::string& file : files) {
    const std::string text = SourceFile(file);
    const std::string from = Unit(file, headers);
    auto& to = arrows[from];
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      const std::string unit = Unit((*it)[1], headers);
      if (unit != from && units.count(unit) > 0) to.insert(unit);
    }
  }
  return arrows;
}

// The circles among the arrows, each as "A -> B -> A".
std::vector<std::string> Circles(const std::map<std::string, std::set<std::string>>& arrows) {
  std::vector<std::string> circles;
  // Depth-first: a unit met again while still on the path closes a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    const auto out = arrows.find(unit);
    for (const std::string& next : out == arrows.end() ? std::set<std::string> {} : out->second) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
        circles.push_back(circle + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, to] : arrows) {
    if (state[unit] == 0) visit(unit);
  }
  return circles;
}

TEST(SourceLayout, NoFileIncludesAFileThatIncludesItBack) {
  const auto arrows = SourceArrows();
  ASSERT_GT(arrows.size(), 50u) << "the source's files were not read";
  ASSERT_GT(arrows.at("Run").size(), 5u) << "the tool's includes were not read";
  EXPECT_EQ(Circles(arrows), std::vector<std::string> {});
}

// The functions each file of src defines at namespace scope (not members):
// a name and the units that define it.
std::map<std::string, std::set<std::string>> DefinedFunctions(
    const std::vector<std::pair<std::string, std::string>>& code, const std::set<std::string>& headers) {
  const std::regex definition("(^|\\n)[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\s*"
                              "\\(([^;{}()]|\\([^;{}()]*\\))*\\)\\s*(const\\s*)?\\{");
  std::map<std::string, std::set<std::string>> defined;
  for (const auto& [path, text] : code) {
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
      defined[(*it)[2]].insert(Unit(path, headers));
    }
  }
  return defined;
}

// Unit to unit, by calls: a file calls a function that only one other unit
// defines.
std::map<std::string, std::set<std::string>> CallArrows(const std::vector<std::pair<std::string, std::string>>& code,
                                                        const std::set<std::string>& headers) {
  const auto defined = DefinedFunctions(code, headers);
  std::map<std::string, std::set<std::string>> arrows;
  const std::regex call("([A-Za-z_][A-Za-z0-9_]*)\\s*\\(");
  for (const auto& [path, text] : code) {
    const std::string from = Unit(path, headers);
    auto& to = arrows[from];
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const auto found = defined.find((*it)[1]);
      if (found == defined.end() || found->second.size() != 1) continue;
      const std::string& unit = *found->second.begin();
      if (unit != from) to.insert(unit);
    }
  }
  return arrows;
}

// Calls go one way too: no file calls a function of another that calls,
// directly or through others, one of its own. A header declared in one
// file and defined in another (a port name rule in the port table's file
// and the serial port's) is what this finds and the includes do not.
TEST(SourceLayout, NoFileCallsAFileThatCallsItBack) {
  std::vector<std::pair<std::string, std::string>> code;
  std::set<std::string> headers;
  for (const char* folder : {"src/shared", "src/version", "src/link", "src/tool"}) {
    for (const std::string& file : FolderSources(folder)) {
      code.emplace_back(file, CodeOnly(SourceFile(file)));
      if (file.compare(file.size() - 2, 2, ".h") == 0) headers.insert(BaseName(file));
    }
  }
  const auto arrows = CallArrows(code, headers);
  ASSERT_GT(arrows.at("Run").size(), 5u) << "the tool's calls were not read";
  ASSERT_EQ(arrows.at("PortName").count("SerialNames"), 1u) << "the port table's calls were not read";
  EXPECT_EQ(Circles(arrows), std::vector<std::string> {});

  // The circle this is for: a rule declared beside the port table, defined
  // in the serial port's file, which calls the table's file back.
  code.emplace_back("src/link/PortRule.cpp", "std::string PlatformRule(const std::string& n) { return ParsePort(n).Device; }");
  code.emplace_back("src/link/portname_posix.cpp",
                    "TPortSpec ParseWithRule(const std::string& a) { return Spec(PlatformRule(a)); }");
  EXPECT_EQ(Circles(CallArrows(code, headers)), std::vector<std::string> {"PortName -> PortRule -> PortName"})
      << "a circle of calls was not found";
}

// The tool's compiles include one link header, Regist.h, and it reaches
// none of the link's insides: the exchange, the error table, the session
// log, the lines.
TEST(SourceLayout, TheToolSeesTheLinkThroughOneHeader) {
  std::set<std::string> link;
  for (const std::string& file : FolderSources("src/link")) link.insert(file.substr(file.rfind('/') + 1));
  ASSERT_GT(link.size(), 20u) << "the link's files were not read";
  const std::regex include("#include \"([A-Za-z0-9_]+\\.h)\"");
  int tool = 0;
  for (const std::string& file : FolderSources("src/tool")) {
    ++tool;
    const std::string text = SourceFile(file);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      const std::string header = (*it)[1];
      if (link.count(header) > 0) {
        EXPECT_EQ(header, "Regist.h") << file << " includes a header of the link";
      }
    }
  }
  EXPECT_GT(tool, 30);
  // What Regist.h reaches, through its includes.
  std::set<std::string> reached;
  std::vector<std::string> pending {"Regist.h"};
  while (!pending.empty()) {
    const std::string header = pending.back();
    pending.pop_back();
    if (link.count(header) == 0 || !reached.insert(header).second) continue;
    const std::string text = SourceFile("src/link/" + header);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) pending.push_back((*it)[1]);
  }
  EXPECT_GT(reached.size(), 2u);
  for (const char* inside : {"Exchange.h", "ErrorTable.h", "SessionLog.h", "Transport.h", "Protocol.h", "NetSocket.h",
                             "NetSystem.h", "PortReopen.h", "SerialPort.h", "Telnet.h", "serial_posix.h",
                             "portlock_posix.h"}) {
    EXPECT_EQ(reached.count(inside), 0u) << "Regist.h reaches " << inside;
  }
}

}  // namespace
