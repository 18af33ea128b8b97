// Where a company's PostgreSQL database is and how to reach it.
#pragma once

#include <string>

namespace zunta::app {

struct PostgresServer {
  std::string host;
  int port = 5432;
  std::string database;
  std::string user;
  std::string password;  // in memory only; sealed at rest
  // disable | require | verify-ca | verify-full, as PostgreSQL names them.
  std::string tls = "verify-full";
  // The ODBC driver's name (Windows: as the PostgreSQL ODBC driver installs it) or, natively,
  // the driver library's path.
  std::string driver = "PostgreSQL Unicode(x64)";
};

}  // namespace zunta::app
