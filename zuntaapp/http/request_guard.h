// Checks that a request comes from the application's own page: same origin and the token the
// page received. With the Host check these keep other web sites (cross-site requests, DNS
// rebinding) from driving terminals through the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "http/http_server.h"

namespace zunta::app {

inline constexpr const char* kTokenHeader = "X-ZUNTA-Token";

// Allowed when neither Origin nor Referer is sent (a program, not a browser page); otherwise
// Origin must be exactly "http://<host>", or, without Origin, Referer must lie under it. A
// browser's own "Sec-Fetch-Site: cross-site" is refused whatever else is sent.
bool sameOrigin(const HttpRequest& request);

// Compares in constant time, so the answer's timing does not reveal how much of a guess was right.
bool tokenMatches(std::string_view sent, std::string_view expected);

// 64 hex digits from the secure random source.
std::string newServiceToken();

}  // namespace zunta::app
