// Checks that a request comes from the application's own page. With the Host check and the
// SameSite session cookie this keeps other web sites (cross-site requests, DNS rebinding) from
// driving terminals through the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "http/http_server.h"

namespace zunta::app {

// Allowed when neither Origin nor Referer is sent (a program, not a browser page); otherwise
// Origin must be exactly "http://<host>", or, without Origin, Referer must lie under it. A
// browser's own "Sec-Fetch-Site: cross-site" is refused whatever else is sent.
bool sameOrigin(const HttpRequest& request);

}  // namespace zunta::app
