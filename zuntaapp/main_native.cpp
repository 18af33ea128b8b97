// Linux entry, for development and tests: the data root is "ZUNTA" under $ProgramData (or
// under ./ProgramData), the browser is only named on standard output, and SIGINT or SIGTERM
// stops the service.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "application.h"
#include "build_settings.h"
#include "product.h"

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  bool openRequested = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--open") == 0) openRequested = true;
  }
  const char* programData = std::getenv("ProgramData");
  const char* computer = std::getenv("COMPUTERNAME");
  char hostName[256] = {};
  if (!computer || !*computer) computer = gethostname(hostName, sizeof hostName - 1) == 0 ? hostName : "";

  zunta::app::AppOptions options;
  options.dataRoot = std::string(programData && *programData ? programData : "ProgramData") + "/ZUNTA";
  options.port = zunta::product::kServicePort;
  options.computerName = computer;
  options.initialAdminPassword = zunta::build::kInitialAdminPassword;

  zunta::app::RunHooks hooks;
  hooks.openBrowser = [](const std::string& url) { std::cout << "open " << url << std::endl; };
  hooks.waitForStop = [&stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
  };
  return zunta::app::runApplication(options, openRequested, hooks);
}
