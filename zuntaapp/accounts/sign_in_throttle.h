// Slows down password guessing: after a number of failed sign-ins for one key (an account
// name, a source), each further attempt must wait, the wait doubling with every failure up to
// a cap. Unknown account names are counted like known ones, so the wait tells nothing.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/session_store.h"

namespace zunta::app {

struct ThrottleRule {
  int freeFailures = 5;
  std::chrono::seconds firstWait{1};
  std::chrono::seconds maxWait{300};
  std::chrono::seconds forgetAfter{3600};  // without a further failure
};

class SignInThrottle {
 public:
  explicit SignInThrottle(SteadyClock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  struct Key {
    std::string name;
    ThrottleRule rule;
  };
  // Zero: the attempt may go ahead, and is counted as a failure until succeeded() says
  // otherwise (so attempts sent in parallel cannot slip past the count). Otherwise the time
  // still to wait; nothing is counted then.
  std::chrono::seconds attempt(const std::vector<Key>& keys);
  // The attempt was right: the account's count starts again, and the attempt no longer counts
  // for the `shared` keys (the source), so sign-ins that succeed never slow down the next one.
  void succeeded(const std::string& name, const std::vector<Key>& shared = {});

 private:
  struct Count {
    int failures = 0;
    std::chrono::steady_clock::time_point lastFailure, blockedUntil;
  };

  SteadyClock clock_;
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
};

}  // namespace zunta::app
