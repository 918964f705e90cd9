// The source's files include one another without circles: no file of src
// includes, directly or through others, a file that includes it back. A
// header and its sources count as one (Transport.h and Transport.cpp are
// "Transport"; image_posix.cpp and image_win32.cpp implement ImageFile.h),
// so that a source that calls into a file that calls back into it is a
// circle too.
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

// "src/link/Transport.cpp" and "Transport.h" are the unit "Transport"; a
// platform's file ("image_posix.cpp") belongs to the header its name
// begins ("ImageFile.h"), or to its own header ("serial_posix.h").
std::string Unit(const std::string& path, const std::set<std::string>& headers) {
  const std::string base = BaseName(path);
  if (headers.count(base) > 0) return base;
  for (const char* suffix : {"_posix", "_win32"}) {
    const std::size_t at = base.rfind(suffix);
    if (at == std::string::npos || at + std::string(suffix).size() != base.size()) continue;
    const std::string stem = LowerAscii(base.substr(0, at));
    for (const std::string& header : headers) {
      if (LowerAscii(header).rfind(stem, 0) == 0) return header;
    }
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

TEST(SourceLayout, NoFileIncludesAFileThatIncludesItBack) {
  const auto arrows = SourceArrows();
  ASSERT_GT(arrows.size(), 50u) << "the source's files were not read";
  ASSERT_GT(arrows.at("Run").size(), 5u) << "the tool's includes were not read";
  // Depth-first: a unit met again while still on the path closes a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : arrows.at(unit)) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
        ADD_FAILURE() << "a circle: " << circle << next;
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
}

}  // namespace
