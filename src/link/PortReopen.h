// Making a line work again after it ended: a USB adapter that dropped off
// the bus (a loose plug, a brown-out, a hub reset) comes back a moment
// later under the same stable name, and a server restarted takes a new
// connection. The line tells whether it failed that way and makes one
// attempt; the waiting, its back-off, budget and stop check, is here, once
// for every line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Deadline.h"
#include "LinkConfig.h"

// What the operator is told when a line is given up, in the line's words.
struct TReopenWords {
  const char* NotWithinBudget;  // "the port could not be opened again"
  const char* NotAfterStop;     // "the port was not opened again"
};
inline constexpr TReopenWords kPortReopenWords {"the port could not be opened again", "the port was not opened again"};
inline constexpr TReopenWords kConnectionWords {"the connection could not be made again",
                                                "the connection was not made again"};

class TReopening {
 public:
  // One attempt at making the line work: given the time left of the budget
  // (never negative), true when it works, otherwise false with the reason
  // in its second argument.
  using TAttempt = std::function<bool(TClock::Duration left, std::string& why)>;

  explicit TReopening(const TReopenWords& words) : Words(words) {}

  // Tries attempt with a growing pause between tries (kFirstReopenPause up
  // to kLongestReopenPause) until one works, the budget (the
  // configuration's ReconnectTimeout, counted from the first call after the
  // line worked) is spent, or the stop check says stop. Once the budget is
  // spent, each call makes one attempt. True when the line works again;
  // otherwise false with the reason in why. Each step goes to the
  // configuration's OnConnectionStep, the loss with lost as its reason.
  bool Run(const TLinkConfig& config, TClock& clock, const std::string& lost, const TAttempt& attempt,
           std::string& why);
  // The line works: the next loss starts a budget of its own.
  void Reset() { Lost.reset(); }

 private:
  TReopenWords Words;
  std::optional<TDeadline> Lost;
};
