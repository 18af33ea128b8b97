/*
 * Keeps per-key failure counts under one mutex. enter admits or refuses a check and finish records
 * its outcome, while waitOf and countFailure serve keys that only count failures. current forgets
 * failures older than forgetAfter, and fail sets the next block time.
 */
#include "accounts/sign_in_throttle.h"

#include <algorithm>

namespace zunta::app {

SignInThrottle::Count& SignInThrottle::current(const std::string& key, const ThrottleRule& rule,
                                               std::chrono::steady_clock::time_point now) {
  // Bounded memory: guesses at many names must not grow the table without end.
  if (counts_.size() > 10000) {
    for (auto it = counts_.begin(); it != counts_.end();)
      it = it->second.inFlight == 0 && now - it->second.lastFailure >= std::chrono::hours(1) ? counts_.erase(it)
                                                                                             : std::next(it);
  }
  Count& count = counts_[key];
  if (count.failures > 0 && now - count.lastFailure >= rule.forgetAfter) {
    count.failures = 0;
    count.refusals = 0;
    count.blockedUntil = {};
  }
  // Refusals count within one wait only; once the block has passed they start from zero.
  if (count.blockedUntil <= now) count.refusals = 0;
  return count;
}

void SignInThrottle::fail(Count& count, const ThrottleRule& rule, std::chrono::steady_clock::time_point now) {
  count.failures += 1;
  count.lastFailure = now;
  if (count.failures >= rule.freeFailures) {
    // The wait is firstWait doubled once per failure past the free ones, capped at maxWait. With
    // the defaults the fifth failure blocks 1s, the sixth 2s, the ninth 16s, and the fourteenth
    // 512s, which the cap cuts to 300s. Capping the exponent at 20 keeps the shift in range.
    int doublings = std::min(count.failures - rule.freeFailures, 20);
    count.blockedUntil = now + std::min<std::chrono::seconds>(rule.firstWait * (1LL << doublings), rule.maxWait);
  }
}

SignInThrottle::Verdict SignInThrottle::enter(const std::string& key, const ThrottleRule& rule) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Count& count = current(key, rule, now);
  Verdict verdict;
  // A running block refuses outright. Otherwise checks in flight are capped at the free failures
  // left: with the defaults and two failures three may run at once, and from four failures only
  // one.
  if (count.blockedUntil > now) {
    verdict.wait = std::chrono::ceil<std::chrono::seconds>(count.blockedUntil - now);
  } else if (count.inFlight >= std::max(1, rule.freeFailures - count.failures)) {
    // As many checks as failures are still free, one at a time past them.
    verdict.wait = std::chrono::seconds(1);
  }
  if (verdict.wait.count() > 0) {
    verdict.refusals = ++count.refusals;
  } else {
    count.inFlight += 1;
  }
  return verdict;
}

void SignInThrottle::finish(const std::string& key, const ThrottleRule& rule, Outcome outcome) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Count& count = counts_[key];
  count.inFlight = std::max(0, count.inFlight - 1);
  if (outcome == Outcome::failed) {
    fail(count, rule, now);
  } else if (outcome == Outcome::succeeded) {
    count.failures = 0;
    count.refusals = 0;
    count.blockedUntil = {};
  }
  // A key with no failures and nothing in flight is dropped, so a success leaves no entry.
  if (count.inFlight == 0 && count.failures == 0) counts_.erase(key);
}

std::chrono::seconds SignInThrottle::waitOf(const std::string& key, const ThrottleRule& rule) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = counts_.find(key);
  if (found == counts_.end() || found->second.blockedUntil <= now) return std::chrono::seconds(0);
  if (now - found->second.lastFailure >= rule.forgetAfter) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(found->second.blockedUntil - now);
}

int SignInThrottle::countFailure(const std::string& key, const ThrottleRule& rule) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Count& count = current(key, rule, now);
  const bool waiting = count.blockedUntil > now;
  fail(count, rule, now);
  // Returns 0 when no block was running before this failure, even if this failure starts one.
  return waiting ? ++count.refusals : 0;
}

}  // namespace zunta::app
