// The link's files include one another without circles: no file of
// src/link includes, directly or through others, a file that includes it
// back. A header and its source count as one (Transport.h and Transport.cpp
// are "Transport"), so that a source that needs what a header it is
// included by declares is a circle too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SourceFile.h"

namespace {

// "src/link/Transport.cpp" and "Transport.h" are the unit "Transport".
std::string Unit(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.rfind('.'));
}

// Each unit of the link, and the units of the link it includes.
std::map<std::string, std::set<std::string>> LinkArrows() {
  std::set<std::string> units;
  const std::vector<std::string> files = FolderSources("src/link");
  for (const std::string& file : files) units.insert(Unit(file));
  std::map<std::string, std::set<std::string>> arrows;
  const std::regex include("#include \"([A-Za-z0-9_]+\\.h)\"");
  for (const std::string& file : files) {
    const std::string text = SourceFile(file);
    auto& to = arrows[Unit(file)];
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
      const std::string unit = Unit((*it)[1]);
      if (unit != Unit(file) && units.count(unit) > 0) to.insert(unit);
    }
  }
  return arrows;
}

TEST(LinkLayout, NoFileIncludesAFileThatIncludesItBack) {
  const auto arrows = LinkArrows();
  ASSERT_GT(arrows.size(), 15u) << "the link's files were not read";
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
