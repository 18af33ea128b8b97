// A PostgreSQL server behind the connection interface, reached through ODBC.
//
// Why ODBC and not libpq: Windows has an ODBC driver manager built in, so the application ships
// no client library of its own; the administrator installs the PostgreSQL ODBC driver
// (psqlODBC, "PostgreSQL Unicode(x64)") as for any other program that uses the server. No
// Windows build of libpq can be taken from the packages this project builds with, while
// mingw-w64 carries the import library of Windows' driver manager. Natively the same code runs
// on unixODBC with psqlODBC's library, so one code path serves both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/postgres_server.h"
#include "store/sql_connection.h"

namespace zunta::app {

// Query text with `?1`, `?2` ... (a number may repeat; a bare `?` takes the next number) turned
// into ODBC's positional `?` markers. `markers[i]` is the parameter number the i-th marker
// stands for. Markers inside string literals, quoted identifiers and comments are left alone.
struct PositionalQuery {
  std::string text;
  std::vector<int> markers;
};
PositionalQuery positionalQuery(const std::string& sql);

// The connection text for psqlODBC: the password in braces with `}` doubled, so it may hold any
// printable character. psqlODBC reads no other value in braces, so the others may not hold
// `;`, `{` or `}`. Throws DatabaseError (CannotOpen) for a value ODBC cannot carry (NUL or
// another control character, or those three), a port out of range or an unknown TLS mode; the
// message never holds the password.
std::string odbcConnectionText(const PostgresServer& server);

// Text as the server keeps it (UTF-8) and as ODBC's wide calls carry it (UTF-16). Throws
// DatabaseError for bytes that are not UTF-8: the server would refuse them later, less clearly.
std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view text);

// Connects, with a bounded wait for the server. Throws DatabaseError: Unreachable when the
// server does not answer, CannotOpen when it refuses the user or has no such database, in words
// naming the server and the user (never the password), followed by the driver's own text.
// `sessionSettings` (SET statements) run now and again whenever the connection is made anew: a
// connection whose session the server ended connects again at its next statement.
std::unique_ptr<SqlConnection> openOdbcConnection(const PostgresServer& server,
                                                  std::vector<std::string> sessionSettings = {});

}  // namespace zunta::app
