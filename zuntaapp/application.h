// The application as a whole: one instance per machine, its data root, log and database, and
// the local service. Portable; the Windows entry only supplies the environment and the browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "accounts/password_hash.h"

namespace zunta::app {

class ProcessLauncher;
class ReadyGate;

struct AppOptions {
  std::string dataRoot;            // UTF-8
  // The database configuration to use instead of <data root>/Config/database.json (tests);
  // when it names a file, that file must be usable: there is no falling back to the local file.
  std::string databaseConfig;      // UTF-8
  unsigned short port = 0;         // 0 picks a free one (tests)
  std::string computerName;        // COMPUTERNAME
  std::string initialAdminPassword;
  int serviceThreads = 4;
  // The device bridges: the WINDIR value, the temporary folder (empty: the system's), and for
  // development builds a program to run instead of Windows PowerShell.
  std::string windowsFolder;
  std::string temporaryFolder;
  std::string powerShellOverride;
  // Starts the bridge processes; empty: the platform's own.
  std::shared_ptr<ProcessLauncher> launcher;
  // Sessions end after this long without a request, or this long after sign-in; the database's
  // settings "session_idle_minutes" and "session_absolute_hours" take precedence.
  std::chrono::seconds sessionIdle{30 * 60};
  std::chrono::seconds sessionAbsolute{12 * 60 * 60};
  std::uint32_t passwordIterations = kPasswordIterations;  // for new password hashes; tests lower it
  // Tests: called with the port when the service listens before updating an older database.
  std::function<void(unsigned short port)> beforeSchemaUpdate;
};

// Why the service could not start, in words for the person who started it.
class StartError : public std::runtime_error {
 public:
  StartError(std::string problem, std::string advice, const std::string& detail)
      : std::runtime_error(detail), problem_(std::move(problem)), advice_(std::move(advice)) {}
  const std::string& problem() const { return problem_; }
  const std::string& advice() const { return advice_; }

 private:
  std::string problem_, advice_;
};

class AppLog;
class AppDatabase;
class RoutesSlot;
class AttendanceApi;
class AccountsApi;
class KeyProtection;
class BridgeRunner;
class DeviceConsole;
class DatabaseBackups;
class BackupConsole;
class HttpServer;

// A running service: the data root laid out, the log and the database open, the first-login
// account present and HTTP being served. Stops when destroyed.
class AppService {
 public:
  // Throws StartError naming the problem (the port held by another program, the data root or
  // the database unusable); it is also logged when the log could be opened. Nothing in the
  // data root is changed by a failed start beyond the log.
  explicit AppService(const AppOptions& options);
  ~AppService();
  AppService(const AppService&) = delete;
  AppService& operator=(const AppService&) = delete;

  unsigned short port() const;
  // Ends the service: no new requests, running bridge processes killed, then the database closed.
  void stop();

 private:
  void finishStart(const std::string& initialPassword, std::uint32_t iterations);

  std::unique_ptr<AppLog> log_;
  std::unique_ptr<KeyProtection> keyProtection_;
  std::unique_ptr<AppDatabase> database_;
  std::unique_ptr<AccountsApi> accounts_;
  std::shared_ptr<ProcessLauncher> launcher_;
  std::unique_ptr<BridgeRunner> runner_;
  std::unique_ptr<DeviceConsole> console_;
  std::unique_ptr<DatabaseBackups> backups_;
  std::unique_ptr<BackupConsole> backupConsole_;
  std::unique_ptr<AttendanceApi> attendance_;
  std::shared_ptr<RoutesSlot> routesSlot_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<ReadyGate> ready_;
  std::thread finishing_;
};

std::string serviceRootUrl(unsigned short port);

struct RunHooks {
  std::function<void(const std::string& url)> openBrowser;
  std::function<void()> waitForStop;  // returns when the application should end
  std::function<void(unsigned short port)> onListening;  // once this copy's service runs
  // Told why the service could not start; the Windows entry shows it in a message box when
  // "--open" was given (a shortcut), and otherwise stays silent as before.
  std::function<void(const std::string& message)> showStartFailure;
  std::chrono::milliseconds probeLimit{1500};
  std::chrono::milliseconds readyLimit{15000};
};

// The text for the user: the problem, what to do, and where the log is.
std::string startFailureMessage(const StartError& failure, const std::string& logFile);

// The whole run: when the port already answers, only opens the browser (with --open) and
// returns; otherwise serves until `waitForStop` returns. Gives the process exit status.
int runApplication(const AppOptions& options, bool openRequested, const RunHooks& hooks);

}  // namespace zunta::app
