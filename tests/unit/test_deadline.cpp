// The deadline helper on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>

#include "Deadline.h"
#include "FakeLine.h"

namespace {

using std::chrono::milliseconds;

enum class State { Running, Expired };

struct DeadlineRow {
  const char* name;
  milliseconds span;
  milliseconds passed;  // how far the clock moves after the deadline is set
  State state;
  milliseconds left;
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const DeadlineRow& row, std::ostream* os) { *os << row.name; }

class DeadlineTable : public ::testing::TestWithParam<DeadlineRow> {};

TEST_P(DeadlineTable, ExpiresFromItsEndOn) {
  const DeadlineRow& row = GetParam();
  TFakeClock clock;
  clock.Pause(std::chrono::hours(5));  // a deadline counts from when it is set, not from the clock's start
  const TDeadline deadline(clock, row.span);
  clock.Pause(row.passed);
  EXPECT_EQ(deadline.Expired(), row.state == State::Expired);
  EXPECT_EQ(deadline.Left(), row.left);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, DeadlineTable,
    ::testing::Values(
        DeadlineRow{.name = "fresh", .span = milliseconds(500), .passed = milliseconds(0), .state = State::Running,
                    .left = milliseconds(500)},
        DeadlineRow{.name = "part_way", .span = milliseconds(500), .passed = milliseconds(499), .state = State::Running,
                    .left = milliseconds(1)},
        DeadlineRow{.name = "at_the_end", .span = milliseconds(500), .passed = milliseconds(500),
                    .state = State::Expired, .left = milliseconds(0)},
        DeadlineRow{.name = "past_the_end_left_is_not_negative", .span = milliseconds(500),
                    .passed = milliseconds(800), .state = State::Expired, .left = milliseconds(0)},
        DeadlineRow{.name = "zero_span_is_expired_at_once", .span = milliseconds(0), .passed = milliseconds(0),
                    .state = State::Expired, .left = milliseconds(0)}),
    [](const ::testing::TestParamInfo<DeadlineRow>& info) { return std::string(info.param.name); });

TEST(Deadline, FollowsTheClockItWasGiven) {
  TFakeClock first, second;
  const TDeadline deadline(first, milliseconds(100));
  second.Pause(milliseconds(1000));
  EXPECT_FALSE(deadline.Expired());
  first.Pause(milliseconds(100));
  EXPECT_TRUE(deadline.Expired());
}

// The system's clock, without waiting on it.
TEST(Deadline, OnTheSteadyClock) {
  EXPECT_TRUE(TDeadline(SteadyClock(), milliseconds(0)).Expired());
  const TDeadline hour(SteadyClock(), std::chrono::hours(1));
  EXPECT_FALSE(hour.Expired());
  EXPECT_GT(hour.Left(), std::chrono::minutes(59));
  EXPECT_LE(hour.Left(), std::chrono::hours(1));
}

}  // namespace
