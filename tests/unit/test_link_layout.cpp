// The link's files include one another without circles: no file of
// src/link includes, directly or through others, a file that includes it
// back. A header and its source count as one (Transport.h and Transport.cpp
// are "Transport"), so that a source that needs what a header it is
// included by declares is a circle too.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SourceFile.h"

namespace {

std::string Unit(const std::string& file) { return file.substr(0, file.rfind('.')); }

// The quoted includes of a file of src/link that are files of src/link.
std::vector<std::string> LinkIncludes(const std::string& text) {
  std::vector<std::string> out;
  const std::regex include("#include \"([A-Za-z0-9_]+\\.h)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
    if (!SourceFile("src/link/" + (*it)[1].str()).empty()) out.push_back((*it)[1]);
  }
  return out;
}

// Every file of the link: the sources its CMakeLists.txt names (both
// platforms'), and the headers they include, as far as they reach.
std::map<std::string, std::set<std::string>> LinkUnits() {
  const std::string cmake = SourceFile("src/link/CMakeLists.txt");
  std::vector<std::string> files;
  const std::regex source("([A-Za-z0-9_]+\\.cpp)");
  for (std::sregex_iterator it(cmake.begin(), cmake.end(), source), end; it != end; ++it) files.push_back((*it)[1]);
  std::map<std::string, std::set<std::string>> arrows;  // unit -> the units it includes
  std::set<std::string> seen;
  while (!files.empty()) {
    const std::string file = files.back();
    files.pop_back();
    if (!seen.insert(file).second) continue;
    auto& to = arrows[Unit(file)];
    for (const std::string& header : LinkIncludes(SourceFile("src/link/" + file))) {
      if (Unit(header) != Unit(file)) to.insert(Unit(header));
      files.push_back(header);
    }
  }
  return arrows;
}

TEST(LinkLayout, NoFileIncludesAFileThatIncludesItBack) {
  const auto arrows = LinkUnits();
  ASSERT_GT(arrows.size(), 15u) << "the link's files were not read";
  // Depth-first: a unit met again while still on the path closes a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    const auto found = arrows.find(unit);
    if (found != arrows.end()) {
      for (const std::string& next : found->second) {
        if (state[next] == 1) {
          std::string circle;
          for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
          ADD_FAILURE() << "a circle: " << circle << next;
        } else if (state[next] == 0) {
          visit(next);
        }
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
