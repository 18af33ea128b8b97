#include "http/request_guard.h"

#include <gtest/gtest.h>

#include "http/app_routes.h"

namespace zunta::app {
namespace {

TEST(SameOrigin, AcceptsOnlyTheServicesOwnOrigin) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  };
  // Per these cases, a Referer counts only when the origin is followed by a path, so a lookalike
  // host with a longer name or a bare origin fails. An Origin, when present, overrules the
  // Referer. A cross-site or same-site Sec-Fetch-Site is refused even alongside an otherwise
  // acceptable or near-miss Origin.
  const Case cases[] = {
      {"a program sends neither", {}, true},
      {"own origin", {{"Origin", "http://127.0.0.1:61777"}}, true},
      {"own origin, other letter case", {{"Origin", "HTTP://127.0.0.1:61777"}}, true},
      {"https is another origin", {{"Origin", "https://127.0.0.1:61777"}}, false},
      {"other port", {{"Origin", "http://127.0.0.1:61778"}}, false},
      {"longer host", {{"Origin", "http://127.0.0.1:617770"}}, false},
      {"null", {{"Origin", "null"}}, false},
      {"own referer", {{"Referer", "http://127.0.0.1:61777/index.html"}}, true},
      {"referer of a lookalike host", {{"Referer", "http://127.0.0.1:61777.evil.example/"}}, false},
      {"referer without path", {{"Referer", "http://127.0.0.1:61777"}}, false},
      {"origin decides over referer", {{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:61777/"}}, false},
      {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://127.0.0.1:61777"}}, false},
      {"same-site fetch from another port", {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:8080"}}, false},
      {"same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:61777"}}, true},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.host = "127.0.0.1:61777";
    request.headers = c.headers;
    EXPECT_EQ(sameOrigin(request), c.allowed) << c.what;
  }
}


TEST(JsonContentType, IgnoresLetterCaseAndParameters) {
  // Letter case, surrounding spaces and parameters after ";" must not matter.
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "application/json;charset=UTF-8",
                           " application/json ", "APPLICATION/JSON"})
    EXPECT_TRUE(isJsonContentType(type)) << type;
  // Lookalike types and a parameter value that merely contains application/json must be rejected.
  for (const char* type : {"", "text/plain", "application/jsonp", "application/json-patch+json", "application/x-json",
                           "multipart/form-data; boundary=application/json"})
    EXPECT_FALSE(isJsonContentType(type)) << type;
}

}  // namespace
}  // namespace zunta::app
