// The backups' API, for administrators: the list of the database's backups and the download
// of one of them.
#pragma once

#include "http/api_module.h"
#include "store/database_backups.h"

namespace zunta::app {

class BackupConsole : public ApiModule {
 public:
  explicit BackupConsole(DatabaseBackups& backups) : backups_(backups) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  DatabaseBackups& backups_;
};

}  // namespace zunta::app
