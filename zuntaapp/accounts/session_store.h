// Server-side sessions of signed-in accounts, kept in memory: a service restart signs everyone
// out. An identifier is 256 random bits; a session ends after `idle` without a request or
// `absolute` after sign-in, whichever comes first. Each session has a second secret, its
// request token: the identifier travels in a cookie, which browsers also send to every other
// port of the host, while the token is kept where only the service's own pages can read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zunta::app {

struct SessionLimits {
  std::chrono::seconds idle{30 * 60};
  std::chrono::seconds absolute{12 * 60 * 60};
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class SessionStore {
 public:
  explicit SessionStore(SessionLimits limits, SteadyClock clock = &std::chrono::steady_clock::now)
      : limits_(limits), clock_(std::move(clock)) {}

  // The new session's identifier (64 hex digits); its request token (64 hex digits) goes to
  // `requestToken` when given.
  std::string create(std::int64_t accountId, std::string* requestToken = nullptr);
  // The account of a live session, whose idle time starts again; nothing when unknown or
  // expired, or when `requestToken` is given and is not the session's.
  std::optional<std::int64_t> touch(std::string_view id, std::optional<std::string_view> requestToken = std::nullopt);
  void end(std::string_view id);
  // Ends every session of the account except `keep`.
  void endAllOf(std::int64_t accountId, std::string_view keep = {});
  std::size_t liveCount();

 private:
  struct Entry {
    std::int64_t accountId;
    std::string requestToken;
    std::chrono::steady_clock::time_point created, lastSeen;
  };
  bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;
  void dropExpired(std::chrono::steady_clock::time_point now);

  SessionLimits limits_;
  SteadyClock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
};

}  // namespace zunta::app
