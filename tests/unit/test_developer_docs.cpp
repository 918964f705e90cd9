// The developers' documents held to the code: every name that
// docs/architecture.md gives in backticks is a name of the code, every file
// it names is there, a name it places in a file is in that file, a
// function it says calls another does, what it says the exchange asks of
// the line's kind is all it asks, and what docs/robustness.md says of the
// fuzz targets is what the build and the test command do.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SourceFile.h"

namespace {

// The text with its comments and its string and character literals blanked
// out: a name that appears only there is not a name of the code.
std::string CodeOnly(const std::string& text) {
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

const char* const kFolders[] = {"src/shared", "src/link", "src/tool", "src/version"};
// The test support the document names (the fake line).
const char* const kSupport[] = {"tests/support/FakeLine.h", "tests/support/FrameCodec.h",
                                "tests/support/PortConfig.h"};

// Every word of the program's code (and of the test support above).
std::set<std::string> CodeWords() {
  std::vector<std::string> files(std::begin(kSupport), std::end(kSupport));
  for (const char* folder : kFolders) {
    for (const std::string& file : FolderSources(folder)) files.push_back(file);
  }
  std::set<std::string> words;
  const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  for (const std::string& file : files) {
    const std::string code = CodeOnly(SourceFile(file));
    for (std::sregex_iterator it(code.begin(), code.end(), word), end; it != end; ++it) words.insert(it->str());
  }
  return words;
}

// What the document gives in backticks.
std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> out;
  const std::regex quoted("`([^`\n]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

TEST(ArchitectureDoc, EveryNameItGivesIsANameOfTheCode) {
  const std::string doc = SourceFile("docs/architecture.md");
  ASSERT_FALSE(doc.empty());
  const std::set<std::string> words = CodeWords();
  ASSERT_GT(words.size(), 1000u) << "the sources were not read";
  // A name, a member (Holder::Name) or a call (Name()); file names,
  // paths and code fragments are the next test's or nobody's.
  const std::regex name("([A-Za-z][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)(\\(\\))?");
  const std::regex part("[A-Za-z_][A-Za-z0-9_]*");
  int named = 0;
  for (const std::string& quoted : Backticked(doc)) {
    std::smatch m;
    if (!std::regex_match(quoted, m, name)) continue;
    ++named;
    const std::string whole = m[1];
    for (std::sregex_iterator it(whole.begin(), whole.end(), part), end; it != end; ++it) {
      EXPECT_EQ(words.count(it->str()), 1u) << "docs/architecture.md names `" << quoted << "`: no " << it->str()
                                            << " in the code";
    }
  }
  EXPECT_GT(named, 50) << "the names were not found in the document";
}

TEST(ArchitectureDoc, EveryFileItNamesIsThere) {
  const std::string doc = SourceFile("docs/architecture.md");
  const std::regex file("[A-Za-z0-9_./-]+\\.(h|cpp|txt|md|sh)");
  int files = 0;
  for (const std::string& quoted : Backticked(doc)) {
    if (!std::regex_match(quoted, file)) continue;
    ++files;
    bool there = !SourceFile(quoted).empty();
    for (const char* folder : kFolders) there = there || !SourceFile(std::string(folder) + "/" + quoted).empty();
    EXPECT_TRUE(there) << "docs/architecture.md names `" << quoted << "`, which is not in the source tree";
  }
  EXPECT_GT(files, 10);
}

// The program's sources, each as code only, by path from the tree's root.
std::vector<std::pair<std::string, std::string>> ProgramCode() {
  std::vector<std::pair<std::string, std::string>> code;
  for (const char* folder : kFolders) {
    for (const std::string& file : FolderSources(folder)) code.emplace_back(file, CodeOnly(SourceFile(file)));
  }
  return code;
}

bool HasWord(const std::string& code, const std::string& word) {
  return std::regex_search(code, std::regex("(^|[^A-Za-z0-9_])" + word + "([^A-Za-z0-9_]|$)"));
}

std::string LastPart(const std::string& name) {
  const std::size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// The body of a function defined in code ("Name(...) ... {"), braces
// included; empty when code defines no such function. A call is followed
// by something else than a brace after its closing parenthesis.
std::string FunctionBody(const std::string& code, const std::string& name) {
  const std::regex head("(^|[^A-Za-z0-9_])" + name + "\\s*\\(");
  for (std::sregex_iterator it(code.begin(), code.end(), head), end; it != end; ++it) {
    std::size_t i = static_cast<std::size_t>(it->position() + it->length());
    for (int depth = 1; i < code.size() && depth > 0; ++i) depth += code[i] == '(' ? 1 : code[i] == ')' ? -1 : 0;
    // Qualifiers between the parameters and the body.
    while (i < code.size() && (std::isspace(static_cast<unsigned char>(code[i])) ||
                               std::isalpha(static_cast<unsigned char>(code[i])))) {
      ++i;
    }
    if (i >= code.size() || code[i] != '{') continue;
    const std::size_t start = i;
    for (int depth = 0; i < code.size(); ++i) {
      depth += code[i] == '{' ? 1 : code[i] == '}' ? -1 : 0;
      if (depth == 0) return code.substr(start, i + 1 - start);
    }
  }
  return {};
}

// "`Name` (`File.cpp`)": the file the document places a name in holds it.
TEST(ArchitectureDoc, ANameIsInTheFileItIsPlacedIn) {
  const std::string doc = SourceFile("docs/architecture.md");
  const auto code = ProgramCode();
  const std::regex placed("`([A-Za-z_][A-Za-z0-9_:]*)(\\(\\))?`\\s+\\(`([A-Za-z0-9_]+\\.(cpp|h))`");
  int pairs = 0;
  for (std::sregex_iterator it(doc.begin(), doc.end(), placed), end; it != end; ++it) {
    const std::string name = (*it)[1], file = (*it)[3];
    ++pairs;
    bool found = false, fileSeen = false;
    for (const auto& [path, text] : code) {
      const std::string tail = "/" + file;
      if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) continue;
      fileSeen = true;
      found = found || HasWord(text, LastPart(name));
    }
    EXPECT_TRUE(fileSeen) << file << " is not a source of the program";
    EXPECT_TRUE(found) << "docs/architecture.md places `" << name << "` in " << file << ", which does not hold it";
  }
  EXPECT_GT(pairs, 10);
}

// "`A` calls `B`": B is named in the body of A.
TEST(ArchitectureDoc, WhatItSaysAFunctionCallsItCalls) {
  const std::string doc = SourceFile("docs/architecture.md");
  const auto code = ProgramCode();
  const std::regex calls("`([A-Za-z_][A-Za-z0-9_:]*)`\\s+calls\\s+`([A-Za-z_][A-Za-z0-9_:]*)`");
  int claims = 0;
  for (std::sregex_iterator it(doc.begin(), doc.end(), calls), end; it != end; ++it) {
    const std::string caller = (*it)[1], callee = (*it)[2];
    ++claims;
    bool defined = false, called = false;
    for (const auto& [path, text] : code) {
      const std::string body = FunctionBody(text, caller);
      if (body.empty()) continue;
      defined = true;
      called = called || HasWord(body, LastPart(callee));
    }
    EXPECT_TRUE(defined) << "docs/architecture.md: no function " << caller << " is defined in the program";
    EXPECT_TRUE(called) << "docs/architecture.md says `" << caller << "` calls `" << callee << "`; its body does not";
  }
  EXPECT_GE(claims, 15);
}

// The document says the exchange never asks the line's kind, and
// Exchange.cpp uses none of the words of the line's kind: the line answers
// for what depends on it.
TEST(ArchitectureDoc, TheExchangeNeverAsksTheLinesKind) {
  const std::string doc = SourceFile("docs/architecture.md");
  ASSERT_TRUE(std::regex_search(doc, std::regex("The exchange never asks the\\s+line's kind")))
      << "docs/architecture.md no longer says what the exchange asks of the line's kind";
  for (const char* file : {"src/link/Exchange.cpp", "src/link/Exchange.h"}) {
    const std::string exchange = CodeOnly(SourceFile(file));
    ASSERT_FALSE(exchange.empty()) << file;
    std::set<std::string> asked;
    for (const char* word : {"IsCOMPort", "Scheme", "SchemeOf", "Network", "Stream", "IsNetwork", "TPortSpec"}) {
      if (HasWord(exchange, word)) asked.insert(word);
    }
    EXPECT_EQ(asked, std::set<std::string>{}) << file;
  }
}

// The fuzz targets the build makes (fuzz/CMakeLists.txt), each in the
// table of docs/robustness.md, for as long as the document says the test
// command runs them, which is what scripts/test.sh does.
TEST(RobustnessDoc, FuzzTargetsAndTheirTimeAreThoseOfTheBuildAndTheTestCommand) {
  const std::string doc = SourceFile("docs/robustness.md");
  const std::string cmake = SourceFile("fuzz/CMakeLists.txt");
  const std::string script = SourceFile("scripts/test.sh");
  ASSERT_FALSE(doc.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex("set\\(FUZZ_TARGETS ([a-z_ ]+)\\)")));
  const std::string list = m[1];
  const std::regex target("[a-z_]+");
  int targets = 0;
  for (std::sregex_iterator it(list.begin(), list.end(), target), end; it != end; ++it) {
    ++targets;
    EXPECT_NE(doc.find("| `" + it->str() + "` |"), std::string::npos) << it->str() << " is not in the fuzzing table";
  }
  EXPECT_GE(targets, 5);

  ASSERT_TRUE(std::regex_search(doc, m, std::regex("runs each target for\\s+([0-9]+) s"))) << "the document's time";
  const std::string stated = m[1];
  const std::regex seconds("FUZZ_SECONDS:-([0-9]+)");
  int uses = 0;
  for (std::sregex_iterator it(script.begin(), script.end(), seconds), end; it != end; ++it) {
    ++uses;
    EXPECT_EQ((*it)[1].str(), stated) << "docs/robustness.md says " << stated << " s a target";
  }
  EXPECT_GT(uses, 0) << "scripts/test.sh no longer says how long it fuzzes";
}

}  // namespace
