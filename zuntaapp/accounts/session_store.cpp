/*
 * Keeps sessions in a map from identifier to account, request token and two times from the
 * injected clock, and every public method holds the mutex. create and liveCount sweep out all
 * expired entries. touch removes only the entry it finds expired.
 */
#include "accounts/session_store.h"

#include "accounts/password_hash.h"
#include "accounts/secure_random.h"

namespace zunta::app {

bool SessionStore::expired(const Entry& entry, std::chrono::steady_clock::time_point now) const {
  // Either limit ends a session: with the defaults, a session used every minute still ends 12
  // hours after creation.
  return now - entry.lastSeen >= limits_.idle || now - entry.created >= limits_.absolute;
}

void SessionStore::dropExpired(std::chrono::steady_clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) it = expired(it->second, now) ? sessions_.erase(it) : std::next(it);
}

namespace {

std::string randomHex() {
  std::string random = secureRandomBytes(32);
  return toHex(reinterpret_cast<const std::uint8_t*>(random.data()), random.size());
}

}  // namespace

std::string SessionStore::create(std::int64_t accountId, std::string* requestToken) {
  // Both secrets are drawn before the lock is taken, so reading the random source does not hold up
  // other requests.
  std::string id = randomHex(), token = randomHex();
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  dropExpired(now);
  sessions_[id] = Entry{accountId, token, now, now};
  if (requestToken) *requestToken = token;
  return id;
}

std::optional<std::int64_t> SessionStore::touch(std::string_view id, std::optional<std::string_view> requestToken) {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  // A wrong token rejects the request but leaves the session in place, with its idle time
  // unchanged.
  if (requestToken && !sameSecret(*requestToken, found->second.requestToken)) return std::nullopt;
  if (expired(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.lastSeen = now;
  return found->second.accountId;
}

void SessionStore::end(std::string_view id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto found = sessions_.find(id); found != sessions_.end()) sessions_.erase(found);
}

void SessionStore::endAllOf(std::int64_t accountId, std::string_view keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty keep matches no identifier, since each created one has 64 digits, so then all of the
  // account's sessions end.
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.accountId == accountId && it->first != keep ? sessions_.erase(it) : std::next(it);
}

std::size_t SessionStore::liveCount() {
  auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  dropExpired(now);
  return sessions_.size();
}

}  // namespace zunta::app
