#include "Deadline.h"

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
