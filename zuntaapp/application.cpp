#include "application.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "accounts/accounts_api.h"
#include "accounts/first_login.h"
#include "accounts/key_protection.h"
#include "store/app_database.h"
#include "store/key_conversion.h"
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

AppService::AppService(const AppOptions& options) {
  DataRootLayout layout(options.dataRoot);
  createDataRootLayout(layout);
  log_ = std::make_unique<AppLog>(layout.logFile);
  log_->info(std::string("ZUNTA ") + product::kVersion + " starting; data root " + pathText(layout.root));
  try {
    database_ = std::make_unique<AppDatabase>(layout.database);
    if (createFirstLoginAccount(*database_, product::kFirstLoginUser, options.initialAdminPassword,
                                options.passwordIterations)) {
      log_->info(std::string("first-login account \"") + product::kFirstLoginUser + "\" created");
    }
    keyProtection_ = makePlatformKeyProtection(layout.config);
    database_->setKeyProtection(keyProtection_.get());
    try {
      if (int sealed = sealClearTerminalKeys(*database_, *keyProtection_); sealed > 0)
        log_->info("communication keys of " + std::to_string(sealed) + " terminal(s) sealed");
    } catch (const std::exception& error) {
      // The keys stay in the clear and keep working; the next start tries again.
      log_->error(std::string("communication keys could not be sealed: ") + error.what());
    }
    accounts_ = std::make_unique<AccountsApi>(
        *database_, options.initialAdminPassword,
        sessionLimitsFrom(*database_, SessionLimits{options.sessionIdle, options.sessionAbsolute}), log_.get(),
        options.passwordIterations);
    launcher_ = options.launcher ? options.launcher : std::shared_ptr<ProcessLauncher>(makePlatformProcessLauncher());
    std::error_code noTemp;
    BridgeFolders folders{pathText(layout.adapters), options.windowsFolder,
                          options.temporaryFolder.empty() ? pathText(std::filesystem::temp_directory_path(noTemp))
                                                          : options.temporaryFolder,
                          options.powerShellOverride};
    runner_ = std::make_unique<BridgeRunner>(folders, *launcher_);
    console_ = std::make_unique<DeviceConsole>(*database_, *runner_, log_.get());
    auto routes = std::make_shared<ServiceRoutes>(
        ServiceIdentity{pathText(layout.root), pathText(layout.database), options.computerName}, *accounts_,
        std::vector<ApiModule*>{console_.get()});
    HttpServerLimits limits;
    limits.threads = options.serviceThreads;
    server_ = std::make_unique<HttpServer>([routes](const HttpRequest& request) { return routes->handle(request); },
                                           limits);
    server_->start(options.port);
    log_->info("service listening on 127.0.0.1:" + std::to_string(server_->port()));
  } catch (const std::exception& error) {
    log_->error(std::string("start failed: ") + error.what());
    throw;
  }
}

AppService::~AppService() { stop(); }

unsigned short AppService::port() const { return server_->port(); }

void AppService::stop() {
  if (!server_) return;
  server_->stop();
  server_.reset();
  launcher_->stopAll();
  console_.reset();  // waits for the jobs, which end quickly now
  runner_.reset();
  accounts_.reset();
  database_.reset();
  log_->info("stopped");
}

int runApplication(const AppOptions& options, bool openRequested, const RunHooks& hooks) {
  auto handOver = [&](unsigned short port) {
    if (openRequested && hooks.openBrowser) hooks.openBrowser(serviceRootUrl(port));
    return 0;
  };
  if (options.port != 0 && serviceAnswers(options.port, hooks.probeLimit)) return handOver(options.port);

  std::unique_ptr<AppService> service;
  try {
    service = std::make_unique<AppService>(options);
  } catch (const std::system_error&) {
    // Another copy may have bound the port between the probe and our bind.
    if (options.port != 0 && serviceAnswers(options.port, hooks.probeLimit)) return handOver(options.port);
    return 1;
  } catch (const std::exception&) {
    return 1;
  }

  if (hooks.onListening) hooks.onListening(service->port());
  if (openRequested && hooks.openBrowser) {
    auto deadline = std::chrono::steady_clock::now() + hooks.readyLimit;
    while (!serviceAnswers(service->port(), hooks.probeLimit) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    hooks.openBrowser(serviceRootUrl(service->port()));
  }
  if (hooks.waitForStop) hooks.waitForStop();
  service->stop();
  return 0;
}

}  // namespace zunta::app

