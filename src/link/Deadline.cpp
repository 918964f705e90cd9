/*
 * Supplies the link's steady clock, and a pause on any TClock that is cut into slices so that a
 * stop request can end it early.
 */
#include "Deadline.h"

#include <algorithm>
#include <thread>

namespace {

class TSteadyClock final : public TClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Pause(Duration span) override { std::this_thread::sleep_for(span); }
};

}  // namespace

TClock& SteadyClock() {
  static TSteadyClock clock;
  return clock;
}

bool PauseUnlessStopped(TClock& clock, TClock::Duration span, const TStopCheck& stop) {
  if (!stop) {
    clock.Pause(span);
    return true;
  }
  constexpr TClock::Duration kSlice = kStopPoll;
  const TDeadline ends(clock, span);
  while (!StopAsked(stop)) {
    if (ends.Expired()) return true;
    // A 50 ms span pauses 20, 20, then the 10 left.
    clock.Pause(std::min(kSlice, ends.Left()));
  }
  return false;
}
