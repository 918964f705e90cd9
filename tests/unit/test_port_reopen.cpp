// The waiting for a serial port whose device went away, on a fake clock:
// when each attempt is made, when the budget ends it, what a stop does, and
// what the session log is told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeLine.h"
#include "PortReopen.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A port that opens at its `opensAt`-th attempt (0: never), noting when
// each attempt was made; the configuration tells it the steps.
struct Port {
  explicit Port(int opensAtAttempt, int32_t budget, const TReopenWords& words = kPortReopenWords)
      : OpensAt(opensAtAttempt), Reopening(words) {
    Config.ReconnectTimeout = budget;
    Config.OnConnectionStep = [this](TConnectionStep step, const std::string& reason) {
      Steps.push_back(Name(step) + (reason.empty() ? "" : ": " + reason));
    };
  }
  static std::string Name(TConnectionStep step) {
    switch (step) {
      case TConnectionStep::Lost: return "lost";
      case TConnectionStep::AttemptFailed: return "failed";
      case TConnectionStep::Made: return "made";
      case TConnectionStep::GaveUp: return "gave up";
    }
    return "?";
  }
  bool Run(std::string& why) {
    return Reopening.Run(Config, Clock, "the port went away (it hung up)", [this](TClock::Duration left, std::string& failed) {
      Attempts.push_back(std::chrono::duration_cast<Ms>(Clock.Elapsed()));
      Left.push_back(std::chrono::duration_cast<Ms>(left));
      if (OpensAt != 0 && static_cast<int>(Attempts.size()) >= OpensAt) return true;
      failed = "cannot open: No such file or directory";
      return false;
    }, why);
  }

  int OpensAt;
  TLinkConfig Config;
  TFakeClock Clock;
  TReopening Reopening;
  std::vector<Ms> Attempts;
  std::vector<Ms> Left;  // what each attempt was told is left of the budget
  std::vector<std::string> Steps;
};

// The first attempt at once, then pauses of 50 ms doubling up to 1 s; the
// steps in order, the loss with its reason.
TEST(PortReopening, AttemptsGoAtOnceThenAfterDoublingPausesUntilOneOpens) {
  Port port(4, 5);
  std::string why;
  EXPECT_TRUE(port.Run(why));
  EXPECT_EQ(port.Attempts, (std::vector<Ms> {0ms, 50ms, 150ms, 350ms}));
  EXPECT_EQ(port.Steps, (std::vector<std::string> {
                            "lost: the port went away (it hung up)",
                            "failed: cannot open: No such file or directory",
                            "failed: cannot open: No such file or directory",
                            "failed: cannot open: No such file or directory",
                            "made",
                        }));
}

// A port that never comes back: attempts until the budget from the loss is
// spent, the last at its end; then each later call makes a single attempt.
// A budget of 0 is one attempt.
TEST(PortReopening, ThePortThatNeverComesBackIsGivenUpAtTheBudgetThenTriedOnceACall) {
  Port port(0, 2);
  std::string why;
  EXPECT_FALSE(port.Run(why));
  EXPECT_EQ(port.Attempts, (std::vector<Ms> {0ms, 50ms, 150ms, 350ms, 750ms, 1550ms, 2000ms}));
  EXPECT_EQ(why, "the port could not be opened again within 2 s (ReconnectTimeout): cannot open: No such file or "
                 "directory");
  EXPECT_EQ(port.Steps.back(), "gave up: " + why);

  port.Clock.Pause(3s);
  port.Steps.clear();
  EXPECT_FALSE(port.Run(why));
  EXPECT_EQ(port.Attempts.size(), 8u) << "a later call makes one attempt";
  EXPECT_EQ(port.Steps.front(), "failed: cannot open: No such file or directory") << "the loss is told once";

  Port once(0, 0);
  EXPECT_FALSE(once.Run(why));
  EXPECT_EQ(once.Attempts, std::vector<Ms> {0ms});
}

// A port that came back and went away again has a budget of its own.
TEST(PortReopening, EachLossHasABudgetOfItsOwn) {
  Port port(2, 1);
  std::string why;
  ASSERT_TRUE(port.Run(why));
  port.Clock.Pause(10s);
  port.OpensAt = 0;
  port.Attempts.clear();
  EXPECT_FALSE(port.Run(why));
  EXPECT_EQ(port.Attempts, (std::vector<Ms> {10050ms, 10100ms, 10200ms, 10400ms, 10800ms, 11050ms}));
}

// The stop check ends the waiting within one of its polls, and the port
// says why it gave up.
TEST(PortReopening, AStopEndsTheWaitingAtOnce) {
  Port port(0, 30);
  int stop = 0;
  port.Config.Stop = [&stop] { return stop; };
  port.Config.OnConnectionStep = [&port, &stop](TConnectionStep step, const std::string&) {
    if (step == TConnectionStep::AttemptFailed && port.Attempts.size() == 3) stop = 2;  // Ctrl-C
  };
  std::string why;
  EXPECT_FALSE(port.Run(why));
  EXPECT_EQ(port.Attempts.size(), 3u);
  EXPECT_EQ(why, "the port was not opened again: the run was asked to stop");
  EXPECT_LE(port.Clock.Elapsed(), 150ms + kStopPoll);
}

// Every line that reconnects waits the same way: a connection is given up
// in its own words, and each attempt hears what is left of the budget, to
// bound its own wait (a connection's acceptance) by it.
TEST(PortReopening, EachAttemptHearsWhatIsLeftAndTheGivingUpIsInTheLinesWords) {
  Port connection(0, 1, kConnectionWords);
  std::string why;
  EXPECT_FALSE(connection.Run(why));
  EXPECT_EQ(connection.Attempts, (std::vector<Ms> {0ms, 50ms, 150ms, 350ms, 750ms, 1000ms}));
  EXPECT_EQ(connection.Left, (std::vector<Ms> {1000ms, 950ms, 850ms, 650ms, 250ms, 0ms}));
  EXPECT_EQ(why, "the connection could not be made again within 1 s (ReconnectTimeout): cannot open: No such file "
                 "or directory");

  Port stopped(0, 30, kConnectionWords);
  stopped.Config.Stop = [] { return 15; };
  EXPECT_FALSE(stopped.Run(why));
  EXPECT_EQ(stopped.Attempts.size(), 1u);
  EXPECT_EQ(why, "the connection was not made again: the run was asked to stop");
}

}  // namespace
