// Opening a serial port again after its device went away: a USB adapter
// that dropped off the bus (a loose plug, a brown-out, a hub reset) comes
// back a moment later under the same stable name. The platform's port
// tells whether it failed that way and how to open it; the waiting is here,
// once for both.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Deadline.h"
#include "LinkConfig.h"

class TPortReopening {
 public:
  // One attempt at opening the port: true when it is open, otherwise false
  // with the reason in its argument.
  using TAttempt = std::function<bool(std::string& why)>;

  // Tries attempt with a growing pause between tries (kFirstReopenPause up
  // to kLongestReopenPause) until one works, the budget (the
  // configuration's ReconnectTimeout, counted from the first call after the
  // port worked) is spent, or the stop check says stop. Once the budget is
  // spent, each call makes one attempt. True when the port is open again;
  // otherwise false with the reason in why. Each step goes to the
  // configuration's OnConnectionStep, the loss with lost as its reason.
  bool Run(const TLinkConfig& config, TClock& clock, const std::string& lost, const TAttempt& attempt,
           std::string& why);
  // The port works: the next loss starts a budget of its own.
  void Reset() { Lost.reset(); }

 private:
  std::optional<TDeadline> Lost;
};
