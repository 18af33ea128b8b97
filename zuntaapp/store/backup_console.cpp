#include "store/backup_console.h"

#include <fstream>
#include <sstream>

namespace zunta::app {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

HttpResponse answer(int status, const nlohmann::json& body) {
  return {status, kJson, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

std::string queryValue(std::string_view target, std::string_view name) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::optional<HttpResponse> BackupConsole::handle(const HttpRequest& request, std::string_view path,
                                                  const nlohmann::json& /*body*/, const Caller& caller) {
  if (path != "/api/backups" && path != "/api/backups/download") return std::nullopt;
  if (request.method != "GET") {
    HttpResponse refused = answer(405, {{"ok", false}, {"error", "method not allowed"}});
    refused.headers.emplace_back("Allow", "GET");
    return refused;
  }
  if (!caller.administrator()) {
    return answer(403, {{"ok", false}, {"error", "administrator_only"}, {"message", "Only an administrator may do this."}});
  }
  if (path == "/api/backups") {
    nlohmann::json list = nlohmann::json::array();
    for (const BackupFile& file : backups_.list())
      list.push_back({{"name", file.name}, {"kind", file.kind}, {"size", file.size}});
    return answer(200, {{"ok", true}, {"backups", list}, {"daily_kept", DatabaseBackups::kDailyKept}});
  }
  // The name only picks an entry of the listing; backup names hold no character that needs
  // decoding, so a name that does is simply not found.
  std::optional<BackupFile> file = backups_.find(queryValue(request.target, "name"));
  if (!file) return answer(404, {{"ok", false}, {"error", "unknown_backup"}});
  std::ifstream in(file->path, std::ios::binary);
  if (!in.is_open()) return answer(500, {{"ok", false}, {"error", "backup_unreadable"}});
  std::ostringstream content;
  content << in.rdbuf();
  HttpResponse download{200, "application/vnd.sqlite3", content.str(), {}};
  download.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file->name + "\"");
  return download;
}

}  // namespace zunta::app
