// The regemu program: readiness line, trace file, saving on SIGTERM.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fixture.h"

using namespace host;

namespace {

// Runs the emulator program as a child with its standard output on a pipe. The destructor kills
// and reaps a child that still runs, so a failed ASSERT leaves no process behind.
struct Program {
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) < 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(REGEMU_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(REGEMU_PROGRAM, argv.data());
      // Reached when execv fails. _exit skips the exit handlers and buffers copied from the test
      // process.
      _exit(127);
    }
    // With this end left open, Line would block for good after the child's death instead of seeing
    // the end of file.
    close(out[1]);
    stdoutFd = out[0];
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(stdoutFd);
  }
  // Reads byte by byte, so that nothing after the newline is taken from the pipe. At end of file
  // it returns what it has.
  std::string Line() const {
    std::string s;
    char c;
    while (read(stdoutFd, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Returns the exit status, or -1 when the signal itself killed the child, so a 0 shows that the
  // program handled it.
  int Stop(int sig = SIGTERM) {
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    // The child is reaped and its number may be reused; the destructor must not signal it.
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid = -1;
  int stdoutFd = -1;
};

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// For runs that end by themselves: it waits without sending a signal, and does not read the
// output.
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
  Program p({"--info", "600", "--seed", "9", "--fault", "91:2:error=0x10", "--trace", trace, "--save-nvr", nvr,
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
  // Stop returns after the process has ended, so the files below are read in their final state.
  EXPECT_EQ(p.Stop(), 0);
  EXPECT_EQ(ReadFile(trace),
            "id=20 cmd=97 err=00 fault=none params=2,61440,2,A55A\n"
            "id=21 cmd=91 err=00 fault=none params=3,61440,2\n"
            "id=22 cmd=91 err=10 fault=error params=3,61440,2\n"
            "# enq=1 nak=0\n");
  std::string n = ReadFile(nvr), f = ReadFile(fram);
  ASSERT_EQ(n.size(), 4096u);
  EXPECT_EQ(f.size(), 32768u);
  // The write went to device address 61440, which is offset 0 of the saved NVR.
  EXPECT_EQ(n.substr(0, 2), "\xA5\x5A");
  for (auto& x : {trace, nvr, fram}) unlink(x.c_str());
  rmdir(dir);
}

TEST(Program, PrintPathForNetworkGivesThePort) {
  // Port 0 lets the system pick a free one, so tests in parallel do not collide.
  Program p({"--udp", "127.0.0.1:0", "--print-path"});
  int port = std::stoi(p.Line());
  ASSERT_GT(port, 0);
  auto c = Channel::Net(SOCK_DGRAM, port);
  auto r = c.Exchange(Request(0x20, 0x02, {"2"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(1), "599");
  EXPECT_EQ(p.Stop(SIGINT), 0);
}

TEST(Program, CommandLineErrors) {
  EXPECT_EQ(RunStatus({"--help"}), 0);
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--fault", "91:0:silent"}, {"--baud"}, {"--tcp", "70000"},
           {"--fault-kinds", "noise,loud"}, {"--fault-rate", "2"}, {"--save"}}) {
    EXPECT_EQ(RunStatus(bad), 2) << bad[0];
  }
  // A well-formed command line whose file cannot be read gives 1, apart from the 2 of a usage
  // error.
  EXPECT_EQ(RunStatus({"--nvr", "/nonexistent/regemu-nvr"}), 1);
}
