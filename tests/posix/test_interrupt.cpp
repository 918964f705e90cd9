// Interruptions with real signals: the handlers in a process of their own,
// and the link's waits, which a signal must not turn into a line error.
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Interrupt.h"
#include "NetSocket.h"
#include "PosixPeers.h"
#include "serial_posix.h"

namespace {

// A child that installs the handlers and receives `first` from itself,
// reports what it noted, and waits for the parent's `second`.
struct SignalPair {
  const char* name;
  int first;
  int second;
};

const SignalPair kPairs[] = {
    {"term_then_hup", SIGTERM, SIGHUP},
    {"int_then_int", SIGINT, SIGINT},
    {"hup_then_term", SIGHUP, SIGTERM},
};

[[noreturn]] void ChildBody(int first, int report) {
  InstallInterruptHandlers();
  raise(first);
  const int noted = InterruptSignal();
  if (write(report, &noted, sizeof noted) != sizeof noted) _exit(3);
  // Blocks until the parent's signal ends the process; the parent closing
  // the pipe instead means the signal did not.
  char c = 0;
  const ssize_t n = read(report, &c, 1);
  _exit(n == 0 ? 4 : 5);
}

TEST(InterruptSignals, TheFirstIsNotedAndTheSecondEndsTheProcessWith128PlusItsNumber) {
  for (const SignalPair& p : kPairs) {
    SCOPED_TRACE(p.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      ChildBody(p.first, fds[1]);
    }
    close(fds[1]);
    int noted = -1;
    const ssize_t n = read(fds[0], &noted, sizeof noted);
    EXPECT_EQ(n, static_cast<ssize_t>(sizeof noted));
    EXPECT_EQ(noted, p.first) << "the child went on after the first signal and noted it";
    kill(child, p.second);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + p.second);
  }
}

// The link's waits, with SIGUSR1 standing for the operator's interruption:
// delivered to the waiting thread every 20 ms, installed without
// SA_RESTART so that every wait it meets is cut short.
volatile sig_atomic_t Caught = 0;
void CountSignal(int) { Caught = Caught + 1; }

constexpr int kMostSignals = 100;  // 2 s of them: far beyond any wait here

class InterruptedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &Saved);
    Caught = 0;
  }
  void TearDown() override { sigaction(SIGUSR1, &Saved, nullptr); }

  // Signals this thread until Stop; afterSecond runs once two have landed.
  void StartSignals(std::function<void()> afterSecond) {
    Done = false;
    Sent = 0;
    const pthread_t target = pthread_self();
    Sender = std::thread([this, target, afterSecond] {
      while (!Done && Sent < kMostSignals) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Done) break;
        pthread_kill(target, SIGUSR1);
        if (++Sent == 2 && afterSecond) afterSecond();
      }
    });
  }
  int StopSignals() {
    Done = true;
    Sender.join();
    return Sent;
  }

  struct sigaction Saved {};
  std::thread Sender;
  std::atomic<bool> Done {false};
  std::atomic<int> Sent {0};
};

// One wait of each line kind: for a byte the peer writes after the signals
// began, and in silence, where it must end at its own time-out (120 ms)
// although the signals go on.
enum class Line { Serial, Stream, Datagram };
enum class Peer { WritesAByte, Silent };

struct WaitCase {
  const char* name;
  Line line;
  Peer peer;
};

const WaitCase kWaits[] = {
    {"serial_byte", Line::Serial, Peer::WritesAByte},
    {"serial_silence", Line::Serial, Peer::Silent},
    {"stream_socket_byte", Line::Stream, Peer::WritesAByte},
    {"stream_socket_silence", Line::Stream, Peer::Silent},
    {"datagram_socket_byte", Line::Datagram, Peer::WritesAByte},
    {"datagram_socket_silence", Line::Datagram, Peer::Silent},
};

constexpr int kReadTimeoutMs = 120;

int NoModemLines(int, unsigned long, int*) { return ENOTTY; }

// The read of one byte on the line, as the link makes it: a count, 0 at the
// time-out, -1 for a line error. peerFd is where the test writes the byte.
class TWaitingLine {
 public:
  explicit TWaitingLine(Line line) : Kind(line) {
    if (line == Line::Serial) {
      std::string name;
      Ok = OpenRawPty(PeerFd, OwnFd, name);
      Port = CreatePosixSerialPort(NoModemLines);
      TLinkConfig config;
      config.Port.Device = name;
      config.Baud = 115200;
      config.ReadTO = kReadTimeoutMs;
      Ok = Ok && Port->Open(config, SteadyClock());
      return;
    }
    int fds[2];
    Ok = socketpair(AF_UNIX, line == Line::Stream ? SOCK_STREAM : SOCK_DGRAM, 0, fds) == 0;
    OwnFd = fds[0];
    PeerFd = fds[1];
    Ok = Ok && netio::SetRecvTimeout(OwnFd, kReadTimeoutMs);
  }
  ~TWaitingLine() {
    if (Port) Port->Close();
    close(OwnFd);
    close(PeerFd);
  }

  int ReadOne(uint8_t& byte) {
    if (Kind == Line::Serial) return Port->Read(&byte, 1);
    int count = 0;
    netio::RecvStatus st {};
    if (Kind == Line::Stream) {
      st = netio::Recv(OwnFd, &byte, 1, count);
    } else {
      netio::TSockAddr from;
      st = netio::RecvFromAddr(OwnFd, &byte, 1, count, from);
    }
    if (st == netio::RecvStatus::Failed) return -1;
    return st == netio::RecvStatus::Ok ? count : 0;
  }

  bool Ok = false;
  int PeerFd = -1;

 private:
  Line Kind;
  int OwnFd = -1;
  std::unique_ptr<TTransport> Port;
};

TEST_F(InterruptedWait, ASignalDuringAWaitIsNoLineErrorAndTheWaitKeepsItsTime) {
  for (const WaitCase& c : kWaits) {
    SCOPED_TRACE(c.name);
    TWaitingLine line(c.line);
    ASSERT_TRUE(line.Ok);
    const int peer = line.PeerFd;
    std::function<void()> write_byte;
    if (c.peer == Peer::WritesAByte) {
      write_byte = [peer] {
        const uint8_t b = 0x5A;
        (void)!write(peer, &b, 1);
      };
    }
    Caught = 0;
    StartSignals(write_byte);
    uint8_t byte = 0;
    const int got = line.ReadOne(byte);
    const int sent = StopSignals();
    EXPECT_GE(Caught, 1) << "no signal reached the wait";
    if (c.peer == Peer::WritesAByte) {
      EXPECT_EQ(got, 1);
      EXPECT_EQ(byte, 0x5A);
    } else {
      EXPECT_EQ(got, 0);
      // A wait that started afresh at each signal would still be waiting
      // when the signals ran out.
      EXPECT_LT(sent, kMostSignals) << "the wait went on while signals came";
    }
  }
}

}  // namespace
