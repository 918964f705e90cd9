// Time for the link: a monotonic clock that tests can replace, and a
// deadline measured on it.
#pragma once

#include <chrono>

#include "Interrupt.h"

class TClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~TClock() = default;
  virtual TimePoint Now() = 0;
  // Waits the given time (a test clock just moves on).
  virtual void Pause(Duration span) = 0;
};

// The system's monotonic clock.
TClock& SteadyClock();

// How often a wait asks its stop check: well inside the 0.2 s in which an
// interruption must end it.
constexpr std::chrono::milliseconds kStopPoll {20};

// Waits span on the clock, asking stop every kStopPoll: false when it said
// stop (the pause then ends early), true when the whole span passed.
bool PauseUnlessStopped(TClock& clock, TClock::Duration span, const TStopCheck& stop);

// A point in time span after its creation.
class TDeadline {
 public:
  TDeadline(TClock& clock, TClock::Duration span) : Clock(&clock), End(clock.Now() + span) {}

  // True from the end on.
  bool Expired() const { return Clock->Now() >= End; }
  // Time left until the end, never negative.
  TClock::Duration Left() const {
    const TClock::Duration left = End - Clock->Now();
    return left > TClock::Duration::zero() ? left : TClock::Duration::zero();
  }

 private:
  TClock* Clock;
  TClock::TimePoint End;
};
