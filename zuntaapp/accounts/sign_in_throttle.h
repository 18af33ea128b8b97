// Slows down password guessing: after a number of failed attempts for one key (an account
// name, or the shared key of names that are no account), each further attempt must wait, the
// wait doubling with every failure up to a cap. An attempt counts as failed only once it has
// failed; attempts still being checked hold a place, so guesses sent in parallel cannot slip
// past the free failures either.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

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

  struct Verdict {
    std::chrono::seconds wait{0};  // zero: go ahead, and finish() must follow
    int refusals = 0;              // attempts refused in this wait so far, this one included
  };
  // Before checking a password for `key`. A refusal is counted, nothing else.
  Verdict enter(const std::string& key, const ThrottleRule& rule);
  enum class Outcome { failed, succeeded, undecided };
  // After the check that enter() let through: a failure is counted (and may start a wait); a
  // success forgets the key's failures; undecided (the check itself broke) changes nothing.
  void finish(const std::string& key, const ThrottleRule& rule, Outcome outcome);

  // For a key that only counts: the wait it asks for now, and one more failure, which returns
  // how many failures came during this wait (0 when there was none).
  std::chrono::seconds waitOf(const std::string& key, const ThrottleRule& rule);
  int countFailure(const std::string& key, const ThrottleRule& rule);

 private:
  struct Count {
    int failures = 0;
    int inFlight = 0;
    int refusals = 0;
    std::chrono::steady_clock::time_point lastFailure, blockedUntil;
  };
  Count& current(const std::string& key, const ThrottleRule& rule, std::chrono::steady_clock::time_point now);
  void fail(Count& count, const ThrottleRule& rule, std::chrono::steady_clock::time_point now);

  SteadyClock clock_;
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
};

// The attempt enter() let through, finished as undecided unless told otherwise.
class ThrottledAttempt {
 public:
  ThrottledAttempt(SignInThrottle& throttle, std::string key, ThrottleRule rule)
      : throttle_(throttle), key_(std::move(key)), rule_(rule), verdict_(throttle.enter(key_, rule_)) {}
  ~ThrottledAttempt() { finish(SignInThrottle::Outcome::undecided); }
  ThrottledAttempt(const ThrottledAttempt&) = delete;
  ThrottledAttempt& operator=(const ThrottledAttempt&) = delete;

  const SignInThrottle::Verdict& verdict() const { return verdict_; }
  void finish(SignInThrottle::Outcome outcome) {
    if (verdict_.wait.count() > 0 || finished_) return;
    finished_ = true;
    throttle_.finish(key_, rule_, outcome);
  }

 private:
  SignInThrottle& throttle_;
  std::string key_;
  ThrottleRule rule_;
  SignInThrottle::Verdict verdict_;
  bool finished_ = false;
};

}  // namespace zunta::app
