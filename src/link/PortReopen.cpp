/*
 * Repeats the caller's attempt until it works, the budget runs out or a stop is asked, doubling
 * the pause up to a ceiling. The deadline outlives a failed call, so a later call continues the
 * same loss without reporting it again; success clears it.
 */
#include "PortReopen.h"

#include <algorithm>
#include <chrono>

#include "Transport.h"

namespace {

void Tell(const TLinkConfig& config, TConnectionStep step, const std::string& reason) {
  if (config.OnConnectionStep) config.OnConnectionStep(step, reason);
}

}  // namespace

bool TReopening::Run(const TLinkConfig& config, TClock& clock, const std::string& lost, const TAttempt& attempt,
                     std::string& why) {
  if (!Lost) {
    Lost.emplace(clock, std::chrono::seconds(std::max(config.ReconnectTimeout, 0)));
    Tell(config, TConnectionStep::Lost, lost);
  }
  auto pause = std::chrono::duration_cast<TClock::Duration>(kFirstReopenPause);
  const auto longest = std::chrono::duration_cast<TClock::Duration>(kLongestReopenPause);
  while (true) {
    std::string failed;
    if (attempt(Lost->Left(), failed)) {
      Lost.reset();
      Tell(config, TConnectionStep::Made, "");
      return true;
    }
    Tell(config, TConnectionStep::AttemptFailed, failed);
    // Checked after the attempt, so a spent budget still gets one try; a stop asked meanwhile is
    // reported as the stop.
    if (!StopAsked(config.Stop) && Lost->Expired()) {
      why = std::string(Words.NotWithinBudget) + " within " + std::to_string(config.ReconnectTimeout) +
            " s (ReconnectTimeout): " + failed;
      Tell(config, TConnectionStep::GaveUp, why);
      return false;
    }
    // Capping the pause at the time left lets a last attempt run when the budget ends.
    if (StopAsked(config.Stop) || !PauseUnlessStopped(clock, std::min(pause, Lost->Left()), config.Stop)) {
      why = std::string(Words.NotAfterStop) + ": the run was asked to stop";
      Tell(config, TConnectionStep::GaveUp, why);
      return false;
    }
    pause = std::min(pause * 2, longest);
  }
}
