// The built tool against a device or a TCP server that floods it: a frame
// that never ends, stray bytes, NULs, ENQs. However long the flood lasts and
// whatever AnswerTimeout says, the process's peak memory (getrusage's
// maximum resident set) stays under 16 MiB: an answer is cut at the longest
// reply. Each flood is a fixed number of bytes, so the test measures memory,
// not time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

// Under AddressSanitizer the resident size measures the sanitizer (its
// runtime, and freed memory it holds in quarantine), not the tool: the
// check is made by the suite built without it.
#if defined(__SANITIZE_ADDRESS__)
#define MEMXFR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMXFR_TEST_ASAN 1
#endif
#endif

namespace {

constexpr long kLimitKiB = 16 * 1024;

struct FloodRow {
  const char* name;
  std::string lead;    // sent once, first
  char byte;           // then this byte, again and again
  std::size_t bytes;   // how many of them
};

void PrintTo(const FloodRow& row, std::ostream* os) { *os << row.name; }

// 16 MiB of an endless frame grew the answer alone to the limit before it
// was cut. The others never grew it; they are kept short to keep the test
// short (an ENQ costs the tool a write of NAK).
const FloodRow kFloods[] = {
    {"endless_frame", "\x02", 'a', 16u << 20},
    {"stray_bytes", "", 'z', 1u << 20},
    {"nul_flood", "", '\0', 1u << 20},
    {"enq_flood", "", '\x05', 128u << 10},
};

enum class TSource { Device, TcpServer };

void PrintTo(TSource source, std::ostream* os) { *os << (source == TSource::Device ? "device" : "tcp_server"); }

// The tool started on a port, with AnswerTimeout at its largest.
pid_t StartTool(const std::string& port, const TempDir& dir) {
  const std::string ini = dir.File("memxfr.ini");
  std::ofstream(ini) << "AnswerTimeout = 3600\nChunkAttempts = 3\n";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("MEMXFR_SETTINGS", ini.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string nvr = dir.File("n.bin"), fram = dir.File("f.bin");
    execl(MEMXFR_BINARY, MEMXFR_BINARY, port.c_str(), "115200", "R", nvr.c_str(), fram.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Once the tool's first request has come, sends the flood on fd
// (non-blocking) while it takes whatever the tool writes; false if the
// tool sent nothing or stopped reading for 10 s.
bool Flood(int fd, const FloodRow& row) {
  std::string pending = row.lead;
  std::size_t left = row.bytes;
  const std::string block(64 * 1024, row.byte);
  char sink[4096];
  bool asked = false;  // the flood answers a request, so no drain takes it
  while (left > 0 || !pending.empty()) {
    pollfd p {fd, static_cast<short>(asked ? POLLIN | POLLOUT : POLLIN), 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    if (p.revents & POLLIN) {
      const ssize_t n = read(fd, sink, sizeof sink);
      if (n < 0 && errno != EAGAIN) return false;
      asked = asked || n > 0;
    }
    if (!(p.revents & POLLOUT)) continue;
    if (pending.empty()) {
      pending = block.substr(0, std::min(left, block.size()));
      left -= pending.size();
    }
    const ssize_t n = write(fd, pending.data(), pending.size());
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

// The tool's peak resident set in KiB, once it is ended.
long PeakKiB(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  return usage.ru_maxrss;
}

class FloodMemory : public ::testing::TestWithParam<std::tuple<FloodRow, TSource>> {};

TEST_P(FloodMemory, PeakMemoryStaysBounded) {
#ifdef MEMXFR_TEST_ASAN
  GTEST_SKIP() << "the resident size under AddressSanitizer is the sanitizer's";
#endif
  const auto& [row, source] = GetParam();
  TempDir dir;
  int fd = -1;
  pid_t tool = -1;
  if (source == TSource::Device) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    termios tio {};
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    tool = StartTool(ptsname(master), dir);
    fd = master;
  } else {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(server, 1);
    tool = StartTool("tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), dir);
    pollfd p {server, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) fd = accept(server, nullptr, nullptr);
    close(server);
  }
  ASSERT_GT(tool, 0);
  if (fd < 0) PeakKiB(tool);
  ASSERT_GE(fd, 0) << "the tool did not connect";
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const bool flooded = Flood(fd, row);
  const long peak = PeakKiB(tool);
  close(fd);
  EXPECT_TRUE(flooded) << "the tool stopped taking the flood";
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kLimitKiB) << "peak resident set " << peak << " KiB";
  std::printf("peak resident set of the tool: %ld KiB\n", peak);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodMemory, ::testing::Combine(::testing::ValuesIn(kFloods), ::testing::Values(TSource::Device, TSource::TcpServer)),
    [](const ::testing::TestParamInfo<std::tuple<FloodRow, TSource>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == TSource::Device ? "_from_a_device" : "_from_a_tcp_server");
    });

}  // namespace
