// A file of the source tree, read whole, for tests that hold documents to
// the program; empty when it cannot be read. MEMXFR_SOURCE_DIR comes from
// the build.
#pragma once

#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Platform.h"

inline std::string SourceFile(const std::string& name) {
  std::FILE* f = OpenFileUtf8(std::string(MEMXFR_SOURCE_DIR) + "/" + name, "rb");
  if (f == nullptr) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The files of one folder of the source tree as its build knows them: the
// sources its CMakeLists.txt names (every platform's), and the headers of
// the folder that they include, as far as they reach; paths from the
// tree's root, each once.
inline std::vector<std::string> FolderSources(const std::string& folder) {
  const std::string cmake = SourceFile(folder + "/CMakeLists.txt");
  std::vector<std::string> pending;
  const std::regex source("([A-Za-z0-9_]+\\.cpp)");
  for (std::sregex_iterator it(cmake.begin(), cmake.end(), source), end; it != end; ++it) pending.push_back((*it)[1]);
  const std::regex include("#include \"([A-Za-z0-9_]+\\.h)\"");
  std::set<std::string> seen;
  std::vector<std::string> files;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (!seen.insert(name).second) continue;
    const std::string text = SourceFile(folder + "/" + name);
    if (text.empty()) continue;  // a header of another folder
    files.push_back(folder + "/" + name);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) pending.push_back((*it)[1]);
  }
  return files;
}

// The text with its comments and its string and character literals blanked
// out: a name that appears only there is not a name of the code.
inline std::string CodeOnly(const std::string& text) {
  enum class In { Code, LineComment, BlockComment, String, Char } in = In::Code;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (in) {
      case In::Code:
        if (c == '/' && next == '/') {
          in = In::LineComment;
        } else if (c == '/' && next == '*') {
          in = In::BlockComment;
          ++i;
        } else if (c == '"') {
          in = In::String;
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) &&
                                    std::isxdigit(static_cast<unsigned char>(next)))) {
          in = In::Char;  // not a digit separator (1'000), but u'"' is a literal
        } else {
          out += c;
          continue;
        }
        out += ' ';
        break;
      case In::LineComment:
        if (c == '\n') {
          in = In::Code;
          out += '\n';
        }
        break;
      case In::BlockComment:
        if (c == '*' && next == '/') {
          in = In::Code;
          ++i;
        }
        break;
      case In::String:
      case In::Char:
        if (c == '\\') {
          ++i;
        } else if (c == (in == In::String ? '"' : '\'')) {
          in = In::Code;
        }
        break;
    }
  }
  return out;
}
