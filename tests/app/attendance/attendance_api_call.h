// Calls the attendance API as the service's routes would, as an administrator or an operator,
// and reads the whole answer (streamed bodies put together).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "attendance/attendance_api.h"

namespace zunta::app {

struct AttendanceAnswer {
  int status = 0;  // 0: no module answered
  nlohmann::json body;
  std::string text;  // the body as sent
  std::string disposition;  // Content-Disposition, for downloads
};

inline AttendanceAnswer callAttendanceApi(AttendanceApi& api, const std::string& method, const std::string& target,
                                          const nlohmann::json& body, bool administrator) {
  HttpRequest request;
  request.method = method;
  request.target = target;
  std::string_view path(request.target);
  path = path.substr(0, path.find('?'));
  const Caller caller = administrator ? Caller{1, "clerk", Role::administrator} : Caller{2, "desk", Role::operator_};
  auto response = api.handle(request, path, body.is_null() && method == "POST" ? nlohmann::json::object() : body, caller);
  AttendanceAnswer answer;
  if (!response) return answer;
  answer.status = response->status;
  answer.text = response->body;
  if (response->pieces) {
    std::string piece;
    while (response->pieces(piece)) answer.text += piece;
    answer.text += piece;
  }
  for (const auto& [name, value] : response->headers) {
    if (name == "Content-Disposition") answer.disposition = value;
  }
  answer.body = nlohmann::json::parse(answer.text, nullptr, false);
  return answer;
}

}  // namespace zunta::app
