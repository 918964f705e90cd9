// The developers' documents held to the code: every name that
// docs/architecture.md gives in backticks is a name of the code, every file
// it names is there, a name it places in a file is in that file, a
// function it says calls another does, what it says the exchange asks of
// the line's kind is all it asks, and what docs/robustness.md says of the
// fuzz targets is what the build and the test command do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SourceFile.h"

namespace {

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

// code defines name: a function with its body, a class, struct or enum
// or its members' bodies, or a variable or table given its value. Naming
// it is not enough: a file that calls a function does not hold it.
bool Defines(const std::string& code, const std::string& name) {
  if (!FunctionBody(code, name).empty()) return true;
  if (std::regex_search(code, std::regex("(^|\\n)[^\\n]*[ *&]" + name + "::~?[A-Za-z_][A-Za-z0-9_]*\\s*\\([^;]*\\{"))) {
    return true;
  }
  return std::regex_search(code, std::regex("(class|struct|enum class|enum)\\s+" + name + "\\b\\s*[:{]")) ||
         std::regex_search(code, std::regex("[A-Za-z_>&*]\\s+" + name + "\\s*(\\[[^\\]]*\\])?\\s*(=|\\{)"));
}

// The backticked items of a list ("`A`, `B` and `C`").
std::vector<std::string> ListItems(const std::string& list) {
  std::vector<std::string> items;
  const std::regex item("`([^`]+)`");
  for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) {
    std::string name = (*it)[1];
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "()") == 0) name.resize(name.size() - 2);
    items.push_back(name);
  }
  return items;
}

bool EndsWith(const std::string& path, const std::string& file) {
  const std::string tail = "/" + file;
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

using TCode = std::vector<std::pair<std::string, std::string>>;

// "`Name` (`File.cpp`)", "`A`, `B` and `C` (`One.cpp`, `Other.cpp`)": the
// names a text places in files that none of those files defines; count
// is the number of placements read.
std::vector<std::string> MisplacedNames(const std::string& doc, const TCode& code, int& count) {
  const std::string name = "`[A-Za-z_][A-Za-z0-9_:]*(\\(\\))?`";
  const std::string file = "`[A-Za-z0-9_]+\\.(cpp|h)`";
  const std::string sep = "(,\\s+|\\s+and\\s+)";
  const std::regex placed("(" + name + "(" + sep + name + ")*)\\s+\\((" + file + "(" + sep + file + ")*)");
  std::vector<std::string> wrong;
  for (std::sregex_iterator it(doc.begin(), doc.end(), placed), end; it != end; ++it) {
    const std::vector<std::string> files = ListItems((*it)[6]);
    for (const std::string& placedName : ListItems((*it)[1])) {
      ++count;
      bool found = false;
      for (const auto& [path, text] : code) {
        const std::string& at = path;  // clang 14 captures no structured binding
        const bool listed = std::any_of(files.begin(), files.end(), [&](const std::string& f) { return EndsWith(at, f); });
        found = found || (listed && Defines(text, LastPart(placedName)));
      }
      if (!found) wrong.push_back("`" + placedName + "` in " + (*it)[6].str());
    }
  }
  return wrong;
}

// Each name is defined in one of the files the document places it in; a
// name placed in a file that only calls it is caught.
TEST(ArchitectureDoc, ANameIsDefinedInTheFileItIsPlacedIn) {
  const auto code = ProgramCode();
  int count = 0;
  EXPECT_EQ(MisplacedNames(SourceFile("docs/architecture.md"), code, count), std::vector<std::string> {});
  EXPECT_GT(count, 20) << "the placements were not found in the document";
  int planted = 0;
  EXPECT_EQ(MisplacedNames("`StageImage`, `CommitPair` (`ImagePair.cpp`)", code, planted),
            std::vector<std::string> {"`StageImage` in `ImagePair.cpp`"});
  EXPECT_EQ(MisplacedNames("`ExtendedDescription` and `ReceiveAnswer` (`Regist.cpp`, `Digest.cpp`)", code, planted),
            std::vector<std::string> {"`ReceiveAnswer` in `Regist.cpp`, `Digest.cpp`"});
}

// A platform file's name without its suffix, lower case: "serial_posix"
// and "Serial_Posix.h" are "serial".
std::string Stem(const std::string& path) {
  std::string base = path.substr(path.rfind('/') + 1);
  base = base.substr(0, base.rfind('.'));
  for (const std::string suffix : {"_posix", "_win32"}) {
    if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
      base.resize(base.size() - suffix.size());
    }
  }
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

// The functions a header declares at namespace scope, without a body.
std::vector<std::string> DeclaredFunctions(const std::string& header) {
  std::vector<std::string> names;
  const std::regex declaration("(^|\\n)[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\s*"
                               "\\(([^;{}()]|\\([^;{}()]*\\))*\\)\\s*(const\\s*)?;");
  for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
    names.push_back((*it)[2]);
  }
  return names;
}

// The functions that headers declare and the files the text allows
// (the file of the header's name, its platform's files, or the files the
// text names for it: "`A.h` and `B.h` are implemented by `x.cpp`, `y.cpp`
// and `z.cpp`") do not define, as "Header.h: Function".
std::vector<std::string> UnimplementedDeclarations(const std::string& doc, const TCode& code, int& declared) {
  const std::string list = "((`[A-Za-z0-9_]+\\.(h|cpp)`(,\\s+|\\s+and\\s+)?)+)";
  const std::regex exception(list + "\\s+(are implemented\\s+|is implemented\\s+)?by\\s+" + list);
  std::map<std::string, std::vector<std::string>> named;
  for (std::sregex_iterator it(doc.begin(), doc.end(), exception), end; it != end; ++it) {
    for (const std::string& header : ListItems((*it)[1])) {
      for (const std::string& f : ListItems((*it)[6])) named[header].push_back(f);
    }
  }
  std::vector<std::string> wrong;
  for (const auto& [headerPath, headerText] : code) {
    if (headerPath.size() < 2 || headerPath.compare(headerPath.size() - 2, 2, ".h") != 0) continue;
    const std::string header = headerPath.substr(headerPath.rfind('/') + 1);
    const std::string& declaredIn = headerPath;  // clang 14 captures no structured binding
    const auto allowed = [&](const std::string& path) {
      if (named.count(header) == 0) return path != declaredIn && Stem(path) == Stem(header);
      const auto& files = named.at(header);
      return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return EndsWith(path, f); });
    };
    for (const std::string& function : DeclaredFunctions(headerText)) {
      ++declared;
      const bool defined = std::any_of(code.begin(), code.end(), [&](const auto& file) {
        return allowed(file.first) && !FunctionBody(file.second, function).empty();
      });
      if (!defined) wrong.push_back(header + ": " + function);
    }
  }
  return wrong;
}

// "Each header is implemented by the file of its name, or by its
// platform's files", with the exceptions the document names: every
// function a header declares is defined in one of those files. Without
// the exceptions, the socket headers are caught.
TEST(ArchitectureDoc, EachHeaderIsImplementedWhereItSays) {
  const std::string doc = SourceFile("docs/architecture.md");
  const std::string rule = "Each header is implemented\nby the file of its name, or by its platform's files";
  ASSERT_NE(doc.find(rule), std::string::npos) << "docs/architecture.md no longer says where a header is implemented";
  const auto code = ProgramCode();
  int declared = 0;
  EXPECT_EQ(UnimplementedDeclarations(doc, code, declared), std::vector<std::string> {});
  EXPECT_GT(declared, 100) << "the headers' declarations were not read";
  const std::vector<std::string> planted = UnimplementedDeclarations(rule + ".", code, declared);
  EXPECT_NE(std::find(planted.begin(), planted.end(), "NetSocket.h: Resolve"), planted.end());
  EXPECT_NE(std::find(planted.begin(), planted.end(), "NetSystem.h: OpenSocketOf"), planted.end());
}

// The configuration's callbacks (the ways back from the lines and the log
// to the link and the tool) that a text does not name.
std::vector<std::string> UnnamedCallbacks(const std::string& doc, int& callbacks) {
  const std::string config = CodeOnly(SourceFile("src/link/LinkConfig.h"));
  const std::regex callback("std::function<[^;]*>\\s+(On[A-Za-z]+);");
  std::vector<std::string> unnamed;
  for (std::sregex_iterator it(config.begin(), config.end(), callback), end; it != end; ++it) {
    ++callbacks;
    if (doc.find("`" + (*it)[1].str() + "`") == std::string::npos) unnamed.push_back((*it)[1]);
  }
  return unnamed;
}

// Calls go one way but for the configuration's callbacks: the document
// names each; one that says calls go one way and names none is caught.
TEST(ArchitectureDoc, TheWaysBackAreNamed) {
  int callbacks = 0;
  EXPECT_EQ(UnnamedCallbacks(SourceFile("docs/architecture.md"), callbacks), std::vector<std::string> {});
  EXPECT_GE(callbacks, 2) << "the configuration's callbacks were not read";
  int again = 0;
  EXPECT_EQ(UnnamedCallbacks("Calls go one way.", again).size(), static_cast<std::size_t>(callbacks));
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

// The statements that lead to code[at]: the conditions of the ifs around
// it and its own statement, as text.
std::string GuardsOf(const std::string& code, std::size_t at) {
  const std::size_t lineStart = code.rfind('\n', at);
  const std::size_t lineEnd = code.find_first_of(";{", at);
  std::string guards = code.substr(lineStart == std::string::npos ? 0 : lineStart, lineEnd - lineStart);
  int depth = 0;
  for (std::size_t i = at; i-- > 0;) {
    if (code[i] == '}') ++depth;
    if (code[i] != '{') continue;
    if (depth-- > 0) continue;
    depth = 0;
    const std::size_t head = code.rfind('\n', i);
    guards += code.substr(head == std::string::npos ? 0 : head, i - head);
  }
  return guards;
}

// "after a failed code 1, 75 or 88 `A` calls `B`": the calls of B in A's
// body that are not under a condition (or in a statement) naming each of
// those codes, as "A calls B without code N".
std::vector<std::string> UnconditionalCalls(const std::string& doc, const TCode& code, int& claims) {
  const std::regex claim("after (a failed )?codes? ([0-9][0-9, ]*((,\\s+|\\s+)(or|and)\\s+[0-9]+)?)\\s+"
                         "`([A-Za-z_][A-Za-z0-9_:]*)`\\s+calls\\s+`([A-Za-z_][A-Za-z0-9_:]*)`");
  const std::regex number("[0-9]+");
  std::vector<std::string> wrong;
  for (std::sregex_iterator it(doc.begin(), doc.end(), claim), end; it != end; ++it) {
    ++claims;
    const std::string codes = (*it)[2], caller = LastPart((*it)[6]), callee = LastPart((*it)[7]);
    const std::regex call("(^|[^A-Za-z0-9_])" + callee + "\\s*\\(");
    for (const auto& [path, text] : code) {
      const std::string body = FunctionBody(text, caller);
      for (std::sregex_iterator c(body.begin(), body.end(), call), stop; c != stop; ++c) {
        const std::string guards = GuardsOf(body, static_cast<std::size_t>(c->position()));
        for (std::sregex_iterator n(codes.begin(), codes.end(), number), last; n != last; ++n) {
          if (!HasWord(guards, n->str())) wrong.push_back(caller + " calls " + callee + " without code " + n->str());
        }
      }
    }
  }
  return wrong;
}

// What the document says a function calls after certain codes, it calls
// only then; the claim that the link asks for the extended description
// only after codes 1, 75, 76 and 88 is caught: it describes every failure.
TEST(ArchitectureDoc, WhatItSaysAFunctionCallsAfterCertainCodesItCallsOnlyThen) {
  const auto code = ProgramCode();
  int claims = 0;
  EXPECT_EQ(UnconditionalCalls(SourceFile("docs/architecture.md"), code, claims), std::vector<std::string> {});
  const std::string planted = "after a failed code 1, 75, 76 or 88\n   `SendCommand` calls `ExtendedDescription`";
  EXPECT_EQ(UnconditionalCalls(planted, code, claims).size(), 4u);
  // A true claim of that kind passes: the first extended request is made
  // only after code 1.
  const std::vector<std::string> trueClaim =
      UnconditionalCalls("after code 1 `ExtendedDescription` calls `GetExtErrorDesc`", code, claims);
  EXPECT_EQ(trueClaim, std::vector<std::string> {});
  EXPECT_EQ(claims, 2) << "the planted claims were not read";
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
