// The device console page: HTML, CSS and JavaScript from zuntaapp/web, built into the program
// so the page needs nothing from the network or the disk at run time.
#pragma once

#include <string_view>

namespace zunta::app {

struct ConsoleAsset {
  const char* contentType;
  std::string_view content;
};

// The file served at `path` ("/" is the page itself); nothing for any other path.
const ConsoleAsset* consoleAsset(std::string_view path);

}  // namespace zunta::app
