// Linux entry, for development and tests: the data root is "ZUNTA" under $ProgramData (or
// under ./ProgramData), the browser is only named on standard output, and SIGINT or SIGTERM
// stops the service. Options:
//   --open                  name the page's address once the service answers
//   --port N                serve on port N instead of 61777 (0: any free port, named on output)
//   --data-root DIR         use DIR as the data root
//   --powershell PROGRAM    run PROGRAM instead of Windows PowerShell for the device bridges
//                           (PowerShell 7, or a stand-in for tests)
//   --session-idle SECONDS  end sessions after this long without a request (tests)
//   --password-iterations N PBKDF2 rounds for new password hashes (tests on a busy machine)
//   --reset-admin-password  give "admin" the initial password again (to be changed at the
//                           next sign-in) and end; needs write access to the database
//   --database-config FILE  use FILE instead of <data root>/Config/database.json
//   --configure-database "host=H;port=P;database=D;user=U;tls=T[;driver=X]"
//                           check that PostgreSQL database (password: one line on standard
//                           input) and write the configuration that makes ZUNTA use it
//   --copy-database-to "<same text>" [--merge]
//                           copy Data/zunta.db into that database (or merge it into one that
//                           holds another site's history) while ZUNTA is stopped
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "accounts/recovery.h"
#include "application.h"
#include "database_commands.h"
#include "store/app_database.h"
#include "data_root.h"
#include "build_settings.h"
#include "product.h"

int main(int argc, char** argv) {
  // The database, its backups and the log hold payroll data and an audit trail: the owner's
  // alone (0600 files, 0700 folders), not every account's of the machine.
  umask(077);
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  bool openRequested = false, resetPassword = false, merge = false;
  long sessionIdle = 0, passwordIterations = 0;
  std::string dataRoot, powerShell, databaseConfig, configureText, copyText;
  long port = zunta::product::kServicePort;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](const char* name) -> const char* {
      if (std::strcmp(argv[i], name) != 0) return nullptr;
      if (i + 1 >= argc) {
        std::cerr << name << " needs a value" << std::endl;
        std::exit(2);
      }
      return argv[++i];
    };
    if (std::strcmp(argv[i], "--open") == 0) {
      openRequested = true;
    } else if (const char* text = value("--port")) {
      char* end = nullptr;
      port = std::strtol(text, &end, 10);
      if (*text == '\0' || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "--port needs a number from 0 to 65535" << std::endl;
        return 2;
      }
    } else if (const char* text = value("--data-root")) {
      dataRoot = text;
    } else if (const char* text = value("--powershell")) {
      powerShell = text;
    } else if (const char* text = value("--session-idle")) {
      sessionIdle = std::strtol(text, nullptr, 10);
      if (sessionIdle <= 0) {
        std::cerr << "--session-idle needs a positive number of seconds" << std::endl;
        return 2;
      }
    } else if (const char* text = value("--password-iterations")) {
      passwordIterations = std::strtol(text, nullptr, 10);
      if (passwordIterations <= 0) {
        std::cerr << "--password-iterations needs a positive number" << std::endl;
        return 2;
      }
    } else if (std::strcmp(argv[i], "--reset-admin-password") == 0) {
      resetPassword = true;
    } else if (const char* text = value("--database-config")) {
      databaseConfig = text;
    } else if (const char* text = value("--configure-database")) {
      configureText = text;
    } else if (const char* text = value("--copy-database-to")) {
      copyText = text;
    } else if (std::strcmp(argv[i], "--merge") == 0) {
      merge = true;
    } else {
      std::cerr << "unknown option " << argv[i] << std::endl;
      return 2;
    }
  }
  const char* programData = std::getenv("ProgramData");
  const char* computer = std::getenv("COMPUTERNAME");
  char hostName[256] = {};
  if (!computer || !*computer) computer = gethostname(hostName, sizeof hostName - 1) == 0 ? hostName : "";

  zunta::app::AppOptions options;
  options.dataRoot = !dataRoot.empty() ? dataRoot
                                       : std::string(programData && *programData ? programData : "ProgramData") + "/ZUNTA";
  options.port = static_cast<unsigned short>(port);
  options.powerShellOverride = powerShell;
  options.computerName = computer;
  options.initialAdminPassword = zunta::build::kInitialAdminPassword;
  if (sessionIdle > 0) options.sessionIdle = std::chrono::seconds(sessionIdle);
  if (passwordIterations > 0) options.passwordIterations = static_cast<std::uint32_t>(passwordIterations);

  options.databaseConfig = databaseConfig;

  if (!configureText.empty() || !copyText.empty()) {
    zunta::app::DatabaseCommand command;
    command.dataRoot = options.dataRoot;
    command.configFile = databaseConfig;
    command.merge = merge;
    command.servicePort = options.port;
    return zunta::app::runDatabaseCommand(command, configureText, copyText, std::cin, std::cout, std::cerr);
  }

  if (resetPassword) {
    try {
      // On the database the application uses: the company's server when one is configured.
      zunta::app::resetAdministratorPassword(*zunta::app::openChosenDatabase(options.dataRoot, databaseConfig),
                                             zunta::product::kFirstLoginUser, options.initialAdminPassword);
    } catch (const std::exception& error) {
      std::cerr << "the password could not be reset: " << error.what() << std::endl;
      return 1;
    }
    std::cout << "\"" << zunta::product::kFirstLoginUser
              << "\" signs in with the initial password again and must change it then" << std::endl;
    return 0;
  }

  zunta::app::RunHooks hooks;
  hooks.openBrowser = [](const std::string& url) { std::cout << "open " << url << std::endl; };
  hooks.onListening = [](unsigned short port) {
    std::cout << "listening " << zunta::app::serviceRootUrl(port) << std::endl;
  };
  hooks.showStartFailure = [](const std::string& message) { std::cerr << message << std::endl; };
  hooks.waitForStop = [&stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
  };
  return zunta::app::runApplication(options, openRequested, hooks);
}
