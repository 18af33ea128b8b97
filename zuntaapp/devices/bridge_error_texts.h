// Short explanations for people of the failure texts that device requests end with. The page
// shows the text itself as it came, and the explanation next to it.
#pragma once

#include <string>
#include <string_view>

namespace zunta::app {

// Empty when there is no explanation for this text.
std::string bridgeErrorExplanation(std::string_view error);

}  // namespace zunta::app
