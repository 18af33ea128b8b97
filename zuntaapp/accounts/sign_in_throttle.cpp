#include "accounts/sign_in_throttle.h"

#include <algorithm>

namespace zunta::app {

std::chrono::seconds SignInThrottle::attempt(const std::vector<Key>& keys) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  std::chrono::seconds wait{0};
  for (const Key& key : keys) {
    auto found = counts_.find(key.name);
    if (found == counts_.end()) continue;
    if (now - found->second.lastFailure >= key.rule.forgetAfter) {
      counts_.erase(found);
      continue;
    }
    if (found->second.blockedUntil > now) {
      auto left = std::chrono::ceil<std::chrono::seconds>(found->second.blockedUntil - now);
      wait = std::max(wait, left);
    }
  }
  if (wait.count() > 0) return wait;
  // Bounded memory: guesses at many names must not grow the table without end.
  if (counts_.size() > 10000) {
    for (auto it = counts_.begin(); it != counts_.end();)
      it = now - it->second.lastFailure >= std::chrono::hours(1) ? counts_.erase(it) : std::next(it);
  }
  for (const Key& key : keys) {
    Count& count = counts_[key.name];
    count.failures += 1;
    count.lastFailure = now;
    if (count.failures >= key.rule.freeFailures) {
      int doublings = std::min(count.failures - key.rule.freeFailures, 20);
      auto delay = std::min<std::chrono::seconds>(key.rule.firstWait * (1LL << doublings), key.rule.maxWait);
      count.blockedUntil = now + delay;
    }
  }
  return std::chrono::seconds{0};
}

void SignInThrottle::succeeded(const std::string& name, const std::vector<Key>& shared) {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.erase(name);
  for (const Key& key : shared) {
    auto found = counts_.find(key.name);
    if (found == counts_.end()) continue;
    Count& count = found->second;
    if (--count.failures <= 0) {
      counts_.erase(found);
    } else if (count.failures < key.rule.freeFailures) {
      count.blockedUntil = {};  // the wait this attempt started
    }
  }
}

}  // namespace zunta::app
