// Single named settings kept in the database as text (the caller holds the database mutex).
#pragma once

#include <optional>
#include <string>

#include "store/sql_connection.h"

namespace zunta::app {

std::optional<std::string> settingValue(SqlConnection* db, const std::string& key);
void storeSetting(SqlConnection* db, const std::string& key, const std::string& value);

}  // namespace zunta::app
