/*
 * Reads and writes single text settings, one row per key in app_settings, through whichever
 * connection the caller passes in.
 */
#include "store/app_settings.h"

namespace zunta::app {

std::optional<std::string> settingValue(SqlConnection* db, const std::string& key) {
  Statement select(db, "SELECT value FROM app_settings WHERE key = ?1");
  select.bind(1, key);
  // No row for the key gives an empty optional, so a setting stored as empty text stays distinct
  // from one never stored.
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

void storeSetting(SqlConnection* db, const std::string& key, const std::string& value) {
  // A second store of the same key replaces its value instead of failing on the key's uniqueness.
  Statement upsert(db, "INSERT INTO app_settings (key, value) VALUES (?1, ?2)"
                       " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, key);
  upsert.bind(2, value);
  upsert.step();
}

}  // namespace zunta::app
