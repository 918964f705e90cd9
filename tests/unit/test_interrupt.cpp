// Interruptions through the test seam, which runs the handler body the
// system would run (these tests run on Windows too, where a console control
// event is delivered this way).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Interrupt.h"

namespace {

struct Kind {
  int number;
  const char* name;
};

#ifdef _WIN32
const Kind kKinds[] = {{2, "Ctrl-C"}, {21, "Ctrl-Break"}, {1, "the console was closed"}};
#else
const Kind kKinds[] = {{2, "SIGINT"}, {15, "SIGTERM"}, {1, "SIGHUP"}};
#endif

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetInterruptForTest(); }
  void TearDown() override { ResetInterruptForTest(); }
};

TEST_F(InterruptTest, TheFirstInterruptionIsNotedByNumberAndTheProcessGoesOn) {
  EXPECT_EQ(InterruptSignal(), 0);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    ResetInterruptForTest();
    InterruptHandled();  // a closed console's handler then returns at once
    DeliverInterruptForTest(k.number);
    EXPECT_EQ(InterruptSignal(), k.number);
    EXPECT_EQ(InterruptName(k.number), k.name);
  }
  ResetInterruptForTest();
  EXPECT_EQ(InterruptSignal(), 0);
}

// A second interruption of any kind ends the process with 128 + its number.
TEST_F(InterruptTest, ASecondInterruptionEndsTheProcessAtOnce) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(
        {
          InterruptHandled();
          DeliverInterruptForTest(kKinds[0].number);
          DeliverInterruptForTest(k.number);
          std::exit(0);  // not reached when the second one ends the process
        },
        ::testing::ExitedWithCode(128 + k.number), "");
  }
}

// Closing the console: the handler holds the process until the run has said
// what it had to say (the system ends the process when the handler returns).
// Elsewhere the handler never waits.
TEST_F(InterruptTest, ACloseEventWaitsForTheRunToFinishItsStatement) {
  const int closed = kKinds[2].number;
  std::atomic<bool> returned {false};
  std::thread system([&] {
    DeliverInterruptForTest(closed);
    returned = true;
  });
  while (InterruptSignal() == 0) std::this_thread::yield();
  EXPECT_EQ(InterruptSignal(), closed);
#ifdef _WIN32
  // Time for the handler to reach its wait; it must not return meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
#endif
  InterruptHandled();
  system.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
