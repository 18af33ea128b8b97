/*
 * Starts and stops the whole local service. AppService lays out the data root, opens the log, and
 * picks either a configured PostgreSQL server or the local database file. It then builds the
 * modules over that database and serves HTTP on 127.0.0.1. Every start problem becomes a
 * StartError with words and advice, built by the helpers in the anonymous namespace. The routes
 * slot exists before the database, so the server can listen early while an older local file is
 * updated; the full routes go into it later, and a background thread does the slow steps before
 * opening the ready gate. runApplication probes the port first, so a second copy only opens the
 * browser.
 */
#include "application.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "accounts/accounts_api.h"
#include "accounts/first_login.h"
#include "sealing/key_protection.h"
#include "store/app_database.h"
#include "store/backup_console.h"
#include "store/database_backups.h"
#include "store/database_config.h"
#include "store/key_conversion.h"
#include "store/start_checks.h"
#include "attendance/attendance_api.h"
#include "app_log.h"
#include "http/app_routes.h"
#include "devices/bridge_runner.h"
#include "devices/device_console.h"
#include "data_root.h"
#include "http/http_server.h"
#include "http/local_http_client.h"
#include "product.h"

namespace zunta::app {

std::string serviceRootUrl(unsigned short port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

namespace {

// The raw error text becomes the StartError's what(), so the log keeps it while the user sees only
// problem and advice. Problems without their own case fall to the generic text after the switch,
// which also puts the error into the problem.
StartError databaseFailure(const DatabaseError& error, const DataRootLayout& layout) {
  const std::string file = pathText(layout.database);
  switch (error.problem()) {
    case DatabaseProblem::Corrupt:
      return {"The database " + file + " is damaged and cannot be read.",
              "Restore the database from a backup (in " + pathText(layout.backups) +
                  "), or move the damaged file away to start with an empty one. The file was left as it is.",
              error.what()};
    case DatabaseProblem::Locked:
      return {"The database " + file + " is held locked by another program.",
              "Close the program that has it open (a database viewer, a backup or copy tool), then start ZUNTA "
              "again.",
              error.what()};
    case DatabaseProblem::NewerSchema:
      return {"The database " + file + " was written by a newer version of ZUNTA.",
              "Install that newer version again. The database was left unchanged.", error.what()};
    case DatabaseProblem::ReadOnly:
      return {"The database " + file + " can only be read, so nothing could be saved.",
              "Clear the file's read-only mark and give the account that runs ZUNTA the right to change the file "
              "and its folder, then start ZUNTA again.",
              error.what()};
    case DatabaseProblem::CannotOpen:
      return {"The database " + file + " cannot be opened.",
              "Give the account that runs ZUNTA the right to read and change the folder " + pathText(layout.data) +
                  ", then start ZUNTA again.",
              error.what()};
    default: break;
  }
  return {"The database " + file + " could not be opened: " + error.what(),
          "Run the setup again to repair the installation.", error.what()};
}

// Only an unsealable password gets its own wording; every other kind of configuration error is
// reported as damage to the file.
StartError configFailure(const DatabaseConfigError& error, const std::filesystem::path& file) {
  if (error.kind() == DatabaseConfigError::Kind::Unsealable)
    return {"The database password in " + pathText(file) + " cannot be unsealed on this computer.",
            "Write the configuration again on this computer with ZUNTA --configure-database, then start ZUNTA "
            "again. ZUNTA does not fall back to the database on this computer.",
            error.what()};
  return {"The database configuration " + pathText(file) + " is damaged: " + error.what() + ".",
          "Write it again with ZUNTA --configure-database, then start ZUNTA again. ZUNTA does not fall back to the "
          "database on this computer.",
          error.what()};
}

// The server's own reason (in words, without the password) ends each problem.
StartError serverFailure(const DatabaseError& error, const PostgresServer& server) {
  // For host "db" and port 5432 this gives "db:5432".
  const std::string address = server.host + ":" + std::to_string(server.port);
  const std::string reason = error.what();
  switch (error.problem()) {
    case DatabaseProblem::Unreachable:
      return {"The database server " + address + " could not be reached: " + reason,
              "Check that the server runs and that this computer may reach it (its name and port, the firewall, "
              "the TLS mode " + server.tls + " of the configuration), then start ZUNTA again.",
              reason};
    case DatabaseProblem::CannotOpen:
      return {"The database server " + address + " refused the database \"" + server.database + "\" to the user \"" +
                  server.user + "\": " + reason,
              "Check that the database exists and that the user and password are right (write the configuration "
              "again with ZUNTA --configure-database), then start ZUNTA again.",
              reason};
    case DatabaseProblem::NewerSchema:
      return {"The database \"" + server.database + "\" on " + address +
                  " was brought up to date by a newer version of ZUNTA.",
              "Install that newer version on this computer too. The database was left unchanged.", reason};
    default: break;
  }
  return {"The database server " + address + " answered with an error: " + reason,
          "Ask the administrator of the database server, then start ZUNTA again.", reason};
}

StartError dataRootFailure(const std::filesystem::path& folder, const std::string& detail) {
  return {"The data folder " + pathText(folder) + " cannot be written.",
          "Give the account that runs ZUNTA the right to change that folder (or run the setup again to repair "
          "it), then start ZUNTA again.",
          detail};
}

StartError portFailure(unsigned short port, const std::string& detail) {
  return {"Port " + std::to_string(port) + " of this computer is held by another program.",
          "Close the program that uses that port, or restart the computer, then start ZUNTA again.", detail};
}

}  // namespace

// Three blocks separated by blank lines, ending with the log path; the technical detail in what()
// is left to the log.
std::string startFailureMessage(const StartError& failure, const std::string& logFile) {
  return "ZUNTA could not start.\n\n" + failure.problem() + "\n\n" + failure.advice() +
         "\n\nThe log file tells more: " + logFile;
}

AppService::AppService(const AppOptions& options) {
  DataRootLayout layout(options.dataRoot);
  try {
    // A failure here and the log failure below are thrown before the try that logs, so they reach
    // the caller unlogged.
    createDataRootLayout(layout);
  } catch (const std::exception& error) {
    throw dataRootFailure(layout.root, error.what());
  }
  // The log is opened first so the catch blocks of the try below can always write to it.
  log_ = std::make_unique<AppLog>(layout.logFile);
  if (!log_->isOpen()) throw dataRootFailure(layout.root, "cannot open the log " + pathText(layout.logFile));
  log_->info(std::string("ZUNTA ") + product::kVersion + " starting; data root " + pathText(layout.root));
  std::optional<PostgresServer> postgres;
  try {
    // Made before the configuration is read, because a sealed password needs it to unseal; it is
    // kept for sealing terminal keys later.
    keyProtection_ = makePlatformKeyProtection(layout.config);
    // Once a company's server is configured, a failure to use it stops the start: running on
    // the local file instead would split the records between two databases unnoticed.
    const std::filesystem::path configFile = options.databaseConfig.empty()
                                                 ? defaultDatabaseConfigFile(layout.config)
                                                 : std::filesystem::u8path(options.databaseConfig);
    // An error while checking whether the default file exists also counts as configured, so
    // readDatabaseConfig reports the problem instead of the start quietly using the local file.
    std::error_code unknown;
    const bool configured =
        !options.databaseConfig.empty() || std::filesystem::exists(configFile, unknown) || unknown;
    if (configured) {
      try {
        postgres = readDatabaseConfig(configFile, *keyProtection_);
      } catch (const DatabaseConfigError& error) {
        throw configFailure(error, configFile);
      }
      log_->info("database on the PostgreSQL server " + describeServer(*postgres) + " (" + pathText(configFile) + ")");
    }
    // A database file that can be written in a folder that cannot would start, and then fail
    // every change: its journal is a file beside it.
    for (const auto* folder : {&layout.data, &layout.backups}) {
      // The data folder is checked before the backups folder, and the first problem found stops
      // the start.
      if (std::string problem = folderWriteProblem(*folder); !problem.empty()) throw dataRootFailure(*folder, problem);
    }
    const std::string databaseName =
        postgres ? "postgresql://" + describeServer(*postgres) : pathText(layout.database);
    // The slot starts with the identity only; the full routes are set into it once every module
    // exists.
    routesSlot_ = std::make_shared<RoutesSlot>(ServiceIdentity{pathText(layout.root), databaseName, options.computerName});
    HttpServerLimits limits;
    limits.threads = options.serviceThreads;
    AppLog* log = log_.get();
    // The raw log pointer stays valid because stop() resets the server and never resets log_.
    limits.onHandlerError = [log](const std::string& text) { log->error("request failed: " + text); };
    // A lambda so the server can be started either before the schema update or after the routes
    // are set; a non-null server_ marks that it already ran.
    auto listen = [&] {
      server_ = std::make_unique<HttpServer>(
          [slot = routesSlot_](const HttpRequest& request) { return slot->handle(request); }, limits);
      try {
        server_->start(options.port);
      } catch (const std::system_error& error) {
        // Only a system_error from binding is called a port problem; the text names options.port,
        // which is 0 when a free port was requested.
        throw portFailure(options.port, error.what());
      }
      // Logs the bound port, which differs from options.port when that is 0.
      log_->info("service listening on 127.0.0.1:" + std::to_string(server_->port()));
    };
    // Updating an older database (and the copy made before it) can take minutes: the service
    // answers its system information meanwhile, so the setup and a second start see it running.
    // A failure still ends the start with its message; the server goes with it.
    if (!postgres && schemaUpdatePending(layout.database)) {
      listen();
      log_->info("bringing the database up to date");
      if (options.beforeSchemaUpdate) options.beforeSchemaUpdate(server_->port());
    }
    try {
      // The local database also gets the backups folder, where the copy made before an update
      // goes.
      database_ = postgres ? std::make_unique<AppDatabase>(*postgres)
                         : std::make_unique<AppDatabase>(layout.database, layout.backups);
    } catch (const DatabaseError& error) {
      // The same database error gets server or local-file wording, depending on where the database
      // lives.
      throw postgres ? serverFailure(error, *postgres) : databaseFailure(error, layout);
    }
    // The server keeps its own pages; the check is of the local file.
    if (!postgres) readEveryTable(*database_);
    database_->setKeyProtection(keyProtection_.get());
    // The database's own session settings take precedence over the option values passed as
    // fallback.
    accounts_ = std::make_unique<AccountsApi>(
        *database_, options.initialAdminPassword,
        sessionLimitsFrom(*database_, SessionLimits{options.sessionIdle, options.sessionAbsolute}), log_.get(),
        options.passwordIterations);
    launcher_ = options.launcher ? options.launcher : std::shared_ptr<ProcessLauncher>(makePlatformProcessLauncher());
    // If the system temporary folder cannot be found, the error code overload gives an empty path,
    // so the bridges get an empty folder text.
    std::error_code noTemp;
    BridgeFolders folders{pathText(layout.adapters), options.windowsFolder,
                          options.temporaryFolder.empty() ? pathText(std::filesystem::temp_directory_path(noTemp))
                                                          : options.temporaryFolder,
                          options.powerShellOverride};
    runner_ = std::make_unique<BridgeRunner>(folders, *launcher_);
    console_ = std::make_unique<DeviceConsole>(*database_, *runner_, log_.get());
    backups_ = std::make_unique<DatabaseBackups>(*database_, layout.backups);
    backupConsole_ = std::make_unique<BackupConsole>(*backups_);
    attendance_ = std::make_unique<AttendanceApi>(*database_);
    // The hook holds a raw pointer to the attendance API; stop() resets the console before the
    // attendance API, so no hook call can outlive it.
    console_->setRosterHook([people = attendance_.get()](std::int64_t terminalId, const nlohmann::json& result) {
      return people->rosterRead(terminalId, result);
    });
    // Handed to the routes and opened only at the end of finishStart.
    ready_ = std::make_shared<ReadyGate>();
    // Replaces the identity-only handler; the modules are given in the order console, attendance,
    // backups.
    routesSlot_->set(std::make_shared<ServiceRoutes>(
        ServiceIdentity{pathText(layout.root), databaseName, options.computerName}, *accounts_,
        std::vector<ApiModule*>{console_.get(), attendance_.get(), backupConsole_.get()}, ready_));
    // When no schema update was pending, listening starts only now, with the full routes already
    // in place.
    if (!server_) listen();
    // Only now is this the one running copy; files a killed copy left hold names and cards.
    if (int removed = removeLeftoverBridgeFiles(folders.temporaryFolder); removed > 0)
      log_->info("removed " + std::to_string(removed) + " bridge files left by an earlier run");
    if (int removed = backups_->removeLeftoverPartials(); removed > 0)
      log_->info("removed " + std::to_string(removed) + " half-written backups left by an earlier run");
    // After that removal, which must not meet a copy of this run on its way. A database server
    // is backed up by its own tools; the copies here are of the local file.
    if (!postgres)
      backups_->startDaily([] { return std::chrono::system_clock::now(); },
                           [log = log_.get()](const std::string& error) { log->error("daily backup failed: " + error); });
    // The slow part of a start (hashing the first account's password, sealing keys) follows
    // the first answer: the setup and the browser wait for that answer, not for this.
    finishing_ = std::thread([this, initialPassword = options.initialAdminPassword,
                              iterations = options.passwordIterations] { finishStart(initialPassword, iterations); });
  } catch (const StartError& error) {
    // A StartError from any step is logged and passed on unchanged.
    log_->error(std::string("start failed: ") + error.problem() + " (" + error.what() + ")");
    throw;
  } catch (const DatabaseError& error) {
    // Damage that only shows past the file's header (a damaged page) is still damage.
    StartError failure = postgres ? serverFailure(error, *postgres) : databaseFailure(error, layout);
    log_->error(std::string("start failed: ") + failure.problem() + " (" + error.what() + ")");
    throw failure;
  } catch (const std::exception& error) {
    log_->error(std::string("start failed: ") + error.what());
    throw StartError("ZUNTA stopped with an unexpected error: " + std::string(error.what()),
                     "Run the setup again to repair the installation.", error.what());
  }
}

// Each step has its own try, so a failed account creation does not skip the sealing, and the ready
// gate opens whatever either step did.
void AppService::finishStart(const std::string& initialPassword, std::uint32_t iterations) {
  try {
    if (createFirstLoginAccount(*database_, product::kFirstLoginUser, initialPassword, iterations))
      log_->info(std::string("first-login account \"") + product::kFirstLoginUser + "\" created");
  } catch (const std::exception& error) {
    log_->error(std::string("the first-login account could not be created: ") + error.what());
  }
  try {
    if (int sealed = sealClearTerminalKeys(*database_, *keyProtection_); sealed > 0)
      log_->info("communication keys of " + std::to_string(sealed) + " terminal(s) sealed");
  } catch (const std::exception& error) {
    // The keys stay in the clear and keep working; the next start tries again.
    log_->error(std::string("communication keys could not be sealed: ") + error.what());
  }
  ready_->open();
}

AppService::~AppService() { stop(); }

unsigned short AppService::port() const { return server_->port(); }

// A null server_ makes a second call, such as from the destructor after an explicit stop, return
// at once. The finisher is joined first because it uses the database; the server stops next, so no
// request reaches modules being reset; killing the bridge processes lets the console's jobs end.
void AppService::stop() {
  if (!server_) return;
  if (finishing_.joinable()) finishing_.join();
  server_->stop();
  server_.reset();
  launcher_->stopAll();
  backupConsole_.reset();
  backups_.reset();  // waits for a backup on its way
  console_.reset();  // waits for the jobs, which end quickly now
  attendance_.reset();
  runner_.reset();
  accounts_.reset();
  database_.reset();
  // The log is kept open to the end so the stop itself is recorded.
  log_->info("stopped");
}

int runApplication(const AppOptions& options, bool openRequested, const RunHooks& hooks) {
  // Gives exit status 0 whether or not a browser is opened.
  auto handOver = [&](unsigned short port) {
    if (openRequested && hooks.openBrowser) hooks.openBrowser(serviceRootUrl(port));
    return 0;
  };
  // With port 0 there is nothing to probe, because a free port will be picked.
  if (options.port != 0 && serviceAnswers(options.port, hooks.probeLimit)) return handOver(options.port);

  std::unique_ptr<AppService> service;
  try {
    service = std::make_unique<AppService>(options);
  } catch (const StartError& failure) {
    // Another copy may have bound the port between the probe and our bind.
    if (options.port != 0 && serviceAnswers(options.port, hooks.probeLimit)) return handOver(options.port);
    if (hooks.showStartFailure)
      hooks.showStartFailure(startFailureMessage(failure, pathText(DataRootLayout(options.dataRoot).logFile)));
    return 1;
  }

  if (hooks.onListening) hooks.onListening(service->port());
  if (openRequested && hooks.openBrowser) {
    // Polls every 50 ms until the service answers or readyLimit passes, then opens the browser
    // either way; each probe can itself take up to probeLimit.
    auto deadline = std::chrono::steady_clock::now() + hooks.readyLimit;
    while (!serviceAnswers(service->port(), hooks.probeLimit) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    hooks.openBrowser(serviceRootUrl(service->port()));
  }
  // Without a waitForStop hook the service stops as soon as it has started.
  if (hooks.waitForStop) hooks.waitForStop();
  service->stop();
  return 0;
}

}  // namespace zunta::app

