// The regemu program: readiness line, trace file, saving on SIGTERM, and how
// it reads the numbers on its command line.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "TempDir.h"
#include "fixture.h"

using namespace host;

namespace {

struct Program {
  // captureStderr: standard error goes to a pipe that Errors() reads.
  explicit Program(std::vector<std::string> args, bool captureStderr = false) {
    int out[2], err[2] = {-1, -1};
    if (pipe(out) < 0 || (captureStderr && pipe(err) < 0)) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (captureStderr) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
      }
      std::vector<char*> argv{const_cast<char*>(REGEMU_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(REGEMU_PROGRAM, argv.data());
      _exit(127);
    }
    close(out[1]);
    stdoutFd = out[0];
    if (captureStderr) {
      close(err[1]);
      stderrFd = err[0];
    }
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(stdoutFd);
    if (stderrFd >= 0) close(stderrFd);
  }
  // Everything written to standard error until the program ends.
  std::string Errors() const {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(stderrFd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  std::string Line() const {
    std::string s;
    char c;
    while (read(stdoutFd, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  int Stop(int sig = SIGTERM) {
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid = -1;
  int stdoutFd = -1, stderrFd = -1;
};

int RunStatus(std::vector<std::string> args) {
  Program p(std::move(args));
  int st = 0;
  waitpid(p.pid, &st, 0);
  p.pid = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(Program, ServesAPtyTracesAndSavesOnSigterm) {
  char dir[] = "/tmp/regemu-prog-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string trace = std::string(dir) + "/trace", nvr = std::string(dir) + "/nvr",
              fram = std::string(dir) + "/fram";
  Program p({"--info", "600", "--seed", "9", "--fault", "91:2:error=16", "--trace", trace, "--save-nvr", nvr,
             "--save-fram", fram});
  std::string line = p.Line();
  const std::string prefix = "regemu: serving on ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  {
    auto c = Channel::Pty(line.substr(prefix.size()));
    auto r = c.Exchange(Request(0x20, 0x97, {"2", "61440", "2", "A55A"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, 0u);
    r = c.Exchange(Request(0x21, 0x91, {"3", "61440", "2"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields.at(0), "A55A");
    r = c.Exchange(Request(0x22, 0x91, {"3", "61440", "2"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, 0x10u);
    c.Send(std::string(1, ENQ));
    EXPECT_TRUE(ParseReply(c.ReadFrame()));
  }
  EXPECT_EQ(p.Stop(), 0);
  EXPECT_EQ(ReadFile(trace),
            "id=20 cmd=97 err=00 fault=none params=2,61440,2,A55A\n"
            "id=21 cmd=91 err=00 fault=none params=3,61440,2\n"
            "id=22 cmd=91 err=10 fault=error params=3,61440,2\n"
            "# enq=1 nak=0\n");
  std::string n = ReadFile(nvr), f = ReadFile(fram);
  ASSERT_EQ(n.size(), 4096u);
  EXPECT_EQ(f.size(), 32768u);
  EXPECT_EQ(n.substr(0, 2), "\xA5\x5A");
  for (auto& x : {trace, nvr, fram}) unlink(x.c_str());
  rmdir(dir);
}

// With line noise the trace says how many bits each exchange lost, and the
// last line the totals; at a rate of 1 that is every bit of the reply.
TEST(Program, TraceCountsLineNoise) {
  char dir[] = "/tmp/regemu-prog-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string trace = std::string(dir) + "/trace";
  Program p({"--print-path", "--ber", "1", "--trace", trace});
  {
    auto c = Channel::Pty(p.Line());
    c.Send(Request(0x20, 0x02, {"2"}));
    // STX 20 "02" "00" "2" FS "599" FS ETX and two check characters
    const std::string got = c.ReadBytes(15);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[0], static_cast<char>(~STX));
  }
  EXPECT_EQ(p.Stop(), 0);
  EXPECT_EQ(ReadFile(trace),
            "id=20 cmd=02 err=00 fault=none flips-in=0 flips-out=120 params=2\n"
            "# enq=0 nak=0 flips-in=0 flips-out=120\n");
  unlink(trace.c_str());
  rmdir(dir);
}

TEST(Program, PrintPathForNetworkGivesThePort) {
  Program p({"--udp", "127.0.0.1:0", "--print-path"});
  int port = std::stoi(p.Line());
  ASSERT_GT(port, 0);
  auto c = Channel::Net(SOCK_DGRAM, port);
  auto r = c.Exchange(Request(0x20, 0x02, {"2"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(1), "599");
  EXPECT_EQ(p.Stop(SIGINT), 0);
}

// The process id is in the file before the readiness line, for a script
// that stops the emulator by its id; --detach is Windows' and says so.
TEST(Program, PidFileBeforeTheReadinessLineAndDetachRefused) {
  char dir[] = "/tmp/regemu-pid-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/emu.pid";
  Program p({"--tcp", "127.0.0.1:0", "--print-path", "--pid-file", pidFile});
  ASSERT_GT(std::stoi(p.Line()), 0);
  EXPECT_EQ(ReadFile(pidFile), std::to_string(p.pid) + "\n");
  EXPECT_EQ(p.Stop(SIGINT), 0);
  unlink(pidFile.c_str());
  rmdir(dir);

  Program detached({"--tcp", "0", "--detach"}, true);
  EXPECT_EQ(detached.Line(), "");
  EXPECT_NE(detached.Errors().find("--detach is for Windows"), std::string::npos);
  int st = 0;
  waitpid(detached.pid, &st, 0);
  detached.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
}

TEST(Program, CommandLineErrors) {
  EXPECT_EQ(RunStatus({"--help"}), 0);
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--fault", "91:0:silent"}, {"--baud"}, {"--tcp", "70000"},
           {"--fault-kinds", "noise,loud"}, {"--fault-rate", "2"}, {"--save"}}) {
    EXPECT_EQ(RunStatus(bad), 2) << bad[0];
  }
  EXPECT_EQ(RunStatus({"--nvr", "/nonexistent/regemu-nvr"}), 1);
}

// Every number on the command line is decimal: a leading zero does not make
// it octal (0600 was once read as 384), and 0x, signs, blanks and exponents
// are refused rather than half-read.
TEST(Program, NumbersAreDecimalOnly) {
  enum class Outcome { Accepted, Refused };
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
  };
  using enum Outcome;
  const Case cases[] = {
      {.args = {"--info", "0600"}, .outcome = Accepted},
      {.args = {"--info", "0"}, .outcome = Accepted},
      {.args = {"--info", "999999999"}, .outcome = Accepted},
      {.args = {"--info", "0x258"}, .outcome = Refused},
      {.args = {"--info", "0X10"}, .outcome = Refused},
      {.args = {"--info", "+600"}, .outcome = Refused},
      {.args = {"--info", "-1"}, .outcome = Refused},
      {.args = {"--info", " 600"}, .outcome = Refused},
      {.args = {"--info", "600 "}, .outcome = Refused},
      {.args = {"--info", ""}, .outcome = Refused},
      {.args = {"--info", "6e2"}, .outcome = Refused},
      {.args = {"--info", "600.0"}, .outcome = Refused},
      {.args = {"--info", "1000000000"}, .outcome = Refused},
      {.args = {"--info", "99999999999999999999"}, .outcome = Refused},
      {.args = {"--seed", "007"}, .outcome = Accepted},
      {.args = {"--seed", "1,000"}, .outcome = Refused},
      {.args = {"--baud", "09600"}, .outcome = Accepted},
      {.args = {"--baud", "0x2580"}, .outcome = Refused},
      {.args = {"--latency-ms", "00"}, .outcome = Accepted},
      {.args = {"--latency-ms", "-0"}, .outcome = Refused},
      {.args = {"--split-pause-ms", "0150"}, .outcome = Accepted},
      {.args = {"--enq-wait-ms", "0b1"}, .outcome = Refused},
      {.args = {"--ext-error", "010"}, .outcome = Accepted},
      {.args = {"--ext-error", "0x1"}, .outcome = Refused},
      {.args = {"--fault-seed", "0042"}, .outcome = Accepted},
      {.args = {"--fault-seed", "1e3"}, .outcome = Refused},
      {.args = {"--udp", "00"}, .outcome = Accepted},
      {.args = {"--tcp", "127.0.0.1:0"}, .outcome = Accepted},
      {.args = {"--tcp", "0x10"}, .outcome = Refused},
      {.args = {"--tcp", "127.0.0.1:+0"}, .outcome = Refused},
      {.args = {"--tcp", "127.0.0.1:65536"}, .outcome = Refused},
      {.args = {"--udp", "0127.0.0.1:0"}, .outcome = Refused},
      {.args = {"--udp", "127.1:0"}, .outcome = Refused},
      {.args = {"--fault", "91:02+05:error=016"}, .outcome = Accepted},
      {.args = {"--fault", "any:010+:silent"}, .outcome = Accepted},
      {.args = {"--fault", "91:0x2:silent"}, .outcome = Refused},
      {.args = {"--fault", "91:2+0x5:silent"}, .outcome = Refused},
      {.args = {"--fault", "91:+2:silent"}, .outcome = Refused},
      {.args = {"--fault", "91: 2:silent"}, .outcome = Refused},
      {.args = {"--fault", "97:1:error=0x10"}, .outcome = Refused},
      {.args = {"--fault", "97:1:error=-1"}, .outcome = Refused},
      {.args = {"--fault-rate", "0"}, .outcome = Accepted},
      {.args = {"--fault-rate", "1"}, .outcome = Accepted},
      {.args = {"--fault-rate", "0.05"}, .outcome = Accepted},
      {.args = {"--fault-rate", "00.5"}, .outcome = Accepted},
      {.args = {"--fault-rate", "1.000"}, .outcome = Accepted},
      {.args = {"--fault-rate", "1.01"}, .outcome = Refused},
      {.args = {"--fault-rate", "0x0.8"}, .outcome = Refused},
      {.args = {"--fault-rate", "5e-1"}, .outcome = Refused},
      {.args = {"--fault-rate", ".5"}, .outcome = Refused},
      {.args = {"--fault-rate", "1."}, .outcome = Refused},
      {.args = {"--fault-rate", "-0"}, .outcome = Refused},
      {.args = {"--fault-rate", "inf"}, .outcome = Refused},
      {.args = {"--fault-rate", "nan"}, .outcome = Refused},
      {.args = {"--fault-rate", " 0.5"}, .outcome = Refused},
      {.args = {"--ber", "0.0001"}, .outcome = Accepted},
      {.args = {"--ber", "1"}, .outcome = Accepted},
      {.args = {"--ber", "1e-4"}, .outcome = Refused},
      {.args = {"--ber", "1.5"}, .outcome = Refused},
      {.args = {"--ber", "-0.1"}, .outcome = Refused},
      {.args = {"--ber-in", "0.001"}, .outcome = Accepted},
      {.args = {"--ber-in", ".001"}, .outcome = Refused},
      {.args = {"--ber-in", "2"}, .outcome = Refused},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args[0] + " '" + c.args[1] + "'";
    Program p(c.args, true);
    // A refused command line closes standard output without the readiness
    // line; an accepted one serves until stopped.
    const bool served = !p.Line().empty();
    EXPECT_EQ(served, c.outcome == Accepted) << shown;
    if (served) {
      EXPECT_EQ(p.Stop(), 0) << shown;
      continue;
    }
    EXPECT_EQ(p.Stop(), 2) << shown;
    EXPECT_NE(p.Errors().find(c.args[0]), std::string::npos) << shown << ": the reason names the option";
  }
}

// The values themselves: each of these would differ if read as octal or hex.
TEST(Program, LeadingZerosKeepTheDecimalValue) {
  Program p({"--udp", "127.0.0.1:00", "--print-path", "--info", "0600", "--ext-error", "010", "--fault",
             "91:02:error=010"});
  int port = std::stoi(p.Line());
  ASSERT_GT(port, 0);
  auto c = Channel::Net(SOCK_DGRAM, port);
  auto r = c.Exchange(Request(0x20, 0x02, {"2"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(1), "600");
  r = c.Exchange(Request(0x21, 0x06, {"1"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(1), "10");
  // 600 and up: a 32 KiB FRAM, so address 32768 is out of range (384 would
  // have given 64 KiB).
  r = c.Exchange(Request(0x22, 0x91, {"2", "32768", "1"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 3u);
  // The rule's occurrence 02 is the second read; its code is ten (octal
  // would give 8, hex 16).
  r = c.Exchange(Request(0x23, 0x91, {"2", "0", "1"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 10u);
  EXPECT_EQ(p.Stop(), 0);
}

namespace {

// The options a help text lists: each line that starts, after two blanks,
// with an option ("  --seed N   ..."; "  --help, -h ..."), with the text
// that goes with it (the lines after it that are indented to its column of
// description).
std::map<std::string, std::string> HelpOptions(const std::string& help) {
  std::map<std::string, std::string> options;
  std::istringstream in(help);
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  -", 0) == 0) {
      current.clear();
      std::istringstream words(line.substr(2));
      for (std::string word; words >> word && word[0] == '-';) {
        if (word.back() == ',') word.pop_back();
        current.push_back(word);
      }
      for (const std::string& o : current) options[o] = line;
    } else if (line.rfind(std::string(20, ' '), 0) == 0) {
      for (const std::string& o : current) options[o] += "\n" + line;
    } else {
      current.clear();
    }
  }
  return options;
}

// The options the manual page's OPTIONS section lists: each tagged
// paragraph's tag, with its paragraph; "\-" is a hyphen there.
std::map<std::string, std::string> ManualOptions(const std::string& page) {
  std::map<std::string, std::string> options;
  const std::size_t from = page.find("\n.SH OPTIONS\n");
  const std::size_t to = page.find("\n.SH ", from + 1);
  std::istringstream in(page.substr(from, to - from));
  std::vector<std::string> current;
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".TP") {
      tag = true;
      current.clear();
      continue;
    }
    if (line.rfind(".SS", 0) == 0) current.clear();
    if (tag) {
      tag = false;
      for (std::size_t p; (p = line.find("\\-")) != std::string::npos;) line.replace(p, 2, "-");
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        if (!word.empty() && word[0] == '"') word.erase(0, 1);
        if (!word.empty() && word.back() == '"') word.pop_back();
        if (word.rfind("-", 0) == 0) current.push_back(word);
      }
    }
    for (const std::string& o : current) options[o] += line + "\n";
  }
  return options;
}

std::string Keys(const std::map<std::string, std::string>& m) {
  std::string s;
  for (const auto& [k, v] : m) s += k + " ";
  return s;
}

// A value alone in parentheses, as a default is shown: "(599)", "(KVTA)".
std::vector<std::string> DefaultsShown(const std::string& text) {
  std::vector<std::string> shown;
  for (std::size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos) break;
    const std::string inside = text.substr(open + 1, close - open - 1);
    bool lone = !inside.empty();
    for (const char c : inside) lone = lone && (std::isalnum(static_cast<unsigned char>(c)) || c == '.');
    // Not a range (0..1), nor "(default)" after the option that is one.
    if (lone && inside.find("..") == std::string::npos && inside != "default") shown.push_back(inside);
  }
  return shown;
}

}  // namespace

// The help and the manual page list the options the program takes, the
// same ones, and show no default the program does not have.
TEST(Program, HelpAndManualListTheOptionsTheProgramTakes) {
  Program help({"--help"});
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(help.stdoutFd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(help.Stop(), 0);
  const auto listed = HelpOptions(text);
  std::ifstream pageFile(std::string(MEMXFR_SOURCE_DIR) + "/man/regemu.1.in");
  std::stringstream page;
  page << pageFile.rdbuf();
  const auto manual = ManualOptions(page.str());
  ASSERT_GT(listed.size(), 20u) << text;
  EXPECT_EQ(Keys(listed), Keys(manual));

  // Each option is one the program knows: given alone, it serves, answers
  // or wants its value, but is never "unknown".
  for (const auto& [option, line] : listed) {
    Program p({option}, true);
    const bool served = !p.Line().empty();
    if (served) p.Stop();
    const std::string errors = p.Errors();
    EXPECT_EQ(errors.find("unknown option"), std::string::npos) << option << ": " << errors;
  }

  // The defaults shown are the program's own.
  const regemu::Options o;
  const std::map<std::string, std::string> defaults = {
      {"--password", o.password},
      {"--info", std::to_string(o.infoNumber)},
      {"--seed", std::to_string(o.seed)},
      {"--ext-error", std::to_string(o.extError)},
      {"--split-pause-ms", std::to_string(o.splitPauseMs)},
      {"--enq-wait-ms", std::to_string(o.enqWaitMs)},
      {"--fault-seed", std::to_string(o.faultSeed)},
      {"--ber", "0"},  // no noise; the probability is read as a decimal fraction
      {"--ber-in", "0"},
  };
  EXPECT_EQ(o.berOut, 0.0);
  EXPECT_EQ(o.berIn, 0.0);
  for (const auto* texts : {&listed, &manual}) {
    for (const auto& [option, paragraph] : *texts) {
      const auto it = defaults.find(option);
      for (const std::string& shown : DefaultsShown(paragraph)) {
        EXPECT_TRUE(it != defaults.end() && shown == it->second)
            << (texts == &listed ? "help" : "manual") << " shows (" << shown << ") as if a default: " << paragraph;
      }
    }
  }
}
