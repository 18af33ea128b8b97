#include "store/backup_console.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "http/api_answers.h"

namespace zunta::app {

const char* const kServerBackupsText =
    "This application keeps its data on a PostgreSQL database server. Back that database up with the server's own "
    "tools (for instance pg_dump, or the company's database backups); the application makes no backups of it.";

nlohmann::json serverBackupsJson(const std::optional<std::string>& lastReachedAt) {
  return {{"ok", true},
          {"server_backups", true},
          {"message", kServerBackupsText},
          {"server_last_reached_at", lastReachedAt ? nlohmann::json(*lastReachedAt) : nlohmann::json(nullptr)},
          {"backups", nlohmann::json::array()},
          {"daily_kept", 0}};
}

std::optional<HttpResponse> BackupConsole::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& /*body*/, const Caller& caller) {
  if (path != "/api/backups" && path != "/api/backups/download") return std::nullopt;
  if (request.method != "GET") return methodRefusal("GET");
  if (!caller.administrator()) return administratorOnly();
  if (backups_.serverKeepsBackups()) {
    if (path == "/api/backups/download") return jsonAnswer(404, {{"ok", false}, {"error", "unknown_backup"}});
    // Asked now, so the page shows the state of this moment; a server that does not answer
    // leaves the time of the last answer.
    backups_.checkServer(std::chrono::system_clock::now());
    return jsonAnswer(200, serverBackupsJson(backups_.serverLastReachedAt()));
  }
  if (path == "/api/backups") {
    nlohmann::json list = nlohmann::json::array();
    for (const BackupFile& file : backups_.list())
      list.push_back({{"name", file.name}, {"kind", file.kind}, {"size", file.size}});
    return jsonAnswer(200, {{"ok", true}, {"backups", list}, {"daily_kept", DatabaseBackups::kDailyKept}});
  }
  // The name only picks an entry of the listing; backup names hold no character that needs
  // decoding, so a name that does is simply not found.
  std::optional<BackupFile> file = backups_.find(queryValue(queryOf(request.target), "name").value_or(""));
  if (!file) return jsonAnswer(404, {{"ok", false}, {"error", "unknown_backup"}});
  std::ifstream in(file->path, std::ios::binary);
  if (!in.is_open()) return jsonAnswer(500, {{"ok", false}, {"error", "backup_unreadable"}});
  std::ostringstream content;
  content << in.rdbuf();
  HttpResponse download{200, "application/vnd.sqlite3", content.str(), {}};
  download.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file->name + "\"");
  return download;
}

}  // namespace zunta::app#include "http/api_answers.h"

