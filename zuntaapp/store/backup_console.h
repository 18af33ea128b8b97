// The backups' API, for administrators: the list of the database's backups and the download
// of one of them; with the data on a database server, what backs it up instead and when the
// application last reached the server.
#pragma once

#include "http/api_module.h"
#include "store/database_backups.h"

namespace zunta::app {

// What the Backups page says when the database server keeps the data.
extern const char* const kServerBackupsText;
nlohmann::json serverBackupsJson(const std::optional<std::string>& lastReachedAt);

class BackupConsole : public ApiModule {
 public:
  explicit BackupConsole(DatabaseBackups& backups) : backups_(backups) {}

  std::optional<HttpResponse> handle(const HttpRequest& request, std::string_view path, const nlohmann::json& body,
                                     const Caller& caller) override;

 private:
  DatabaseBackups& backups_;
};

}  // namespace zunta::app
