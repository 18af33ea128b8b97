#include "store/backup_console.h"

#include <fstream>
#include <sstream>

#include "http/api_answers.h"

namespace zunta::app {

std::optional<HttpResponse> BackupConsole::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& /*body*/, const Caller& caller) {
  if (path != "/api/backups" && path != "/api/backups/download") return std::nullopt;
  if (request.method != "GET") return methodRefusal("GET");
  if (!caller.administrator()) return administratorOnly();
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

