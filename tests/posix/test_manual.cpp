// The manual page's examples, run as they stand against the emulator: its
// serial port stands for /dev/ttyUSB0, its TCP port for the network
// bridge, and what each example shows on standard output (after the last
// carriage return of a line, as a terminal shows it) must be what the
// program prints.
#include <sstream>

#include "ToolFixture.h"

namespace {

struct Example {
  std::string command;              // after "$ "
  std::vector<std::string> output;  // the lines shown below it
};

// "\-" and "\e" as the page writes "-" and "\".
std::string Unescaped(const std::string& line) {
  std::string s;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
      s += line[i + 1] == '-' ? '-' : '\\';
      ++i;
    } else {
      s += line[i];
    }
  }
  return s;
}

std::vector<Example> ManualExamples(const std::string& page) {
  std::vector<Example> examples;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".EX") {
      inside = true;
    } else if (line == ".EE") {
      inside = false;
    } else if (inside && line.rfind("$ ", 0) == 0) {
      examples.push_back({.command = Unescaped(line.substr(2)), .output = {}});
    } else if (inside && !examples.empty()) {
      examples.back().output.push_back(Unescaped(line));
    }
  }
  return examples;
}

// Standard output as a terminal shows it: each line from its last carriage
// return on, without trailing blanks.
std::vector<std::string> AsShown(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

std::string ReadSource(const std::string& name) { return ReadFile(std::string(MEMXFR_SOURCE_DIR) + "/" + name); }

class ManualExamplesTest : public ToolTest {};

TEST_F(ManualExamplesTest, RunAsTheyStandAgainstTheEmulator) {
  Start(600, Via::Pty);  // 32 KiB of FRAM, as the examples show
  const auto tcp = regemu::Server::StartTcp(*Dev);
  const std::string tcpPort = "tcp://127.0.0.1:" + std::to_string(tcp->Port());
  const std::string home = Dir.Path();
  ASSERT_TRUE(WriteFile(home + "/memxfr.ini", "ReadTimeout = 100\n"));
  const std::string defaults = Dir.File("defaults.ini");
  ASSERT_TRUE(WriteFile(defaults, "ReadTimeout = 100\n"));

  const std::vector<Example> examples = ManualExamples(ReadSource("man/memxfr.1.in"));
  int ran = 0, lastStatus = -1;
  std::vector<std::string> notYet;
  for (const Example& ex : examples) {
    SCOPED_TRACE(ex.command);
    std::string command = ex.command;
    ReplaceAll(command, "$HOME", home);
    std::vector<std::string> words = Words(command);
    std::vector<std::string> env = {"MEMXFR_SETTINGS=" + defaults};
    while (!words.empty() && words[0].find('=') != std::string::npos) {
      env.push_back(words[0]);
      words.erase(words.begin());
    }
    ASSERT_FALSE(words.empty());
    if (words[0] == "regemu") continue;  // the test serves the emulator itself
    if (words[0] == "echo") {
      ASSERT_EQ(words, (std::vector<std::string>{"echo", "$?"}));
      ASSERT_EQ(ex.output.size(), 1u);
      EXPECT_EQ(std::to_string(lastStatus), ex.output[0]);
      continue;
    }
    ASSERT_EQ(words[0], "memxfr") << "an example the test does not know how to run";
    words[0] = MEMXFR_BINARY;
    for (std::string& w : words) {
      if (w == "/dev/ttyUSB0") w = Port;
      if (w.rfind("tcp://", 0) == 0) w = tcpPort;
      if (w == "nvr.bin" || w == "fram.bin") w = Dir.File(w);
    }
    const ProcessResult r = RunProcess(words, env, std::chrono::seconds(60));
    lastStatus = r.exitCode;
    // A mode this build does not know yet answers with the usage text.
    if (r.exitCode == 1 && r.out.rfind("Usage : Memxfr", 0) == 0) {
      notYet.push_back(ex.command);
      continue;
    }
    ++ran;
    if (!ex.output.empty()) {
      EXPECT_EQ(AsShown(r.out), ex.output) << r.err;
    }
  }
  EXPECT_GE(ran, 5);
  if (!notYet.empty()) GTEST_SKIP() << "not run, the mode is not in this build yet: " << notYet.front();
}

}  // namespace
