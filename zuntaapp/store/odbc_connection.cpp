#include "store/odbc_connection.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

namespace zunta::app {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide characters are UTF-16 units");

// The connection attempt gives up after this long, so a start never hangs on a silent server.
constexpr int kConnectSeconds = 5;
// A statement waits this long for a row or table lock before it fails as Locked (SQLite's
// writer waits a few seconds the same way).
constexpr const char* kLockWait = "10s";

SQLWCHAR* wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

bool startsWith(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct Diagnostics {
  std::string state;   // of the first record that is not a warning
  std::string states;  // of every record
  std::string text;    // every record, as the driver wrote it
};

Diagnostics diagnosticsOf(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostics found;
  for (SQLSMALLINT record = 1; record < 20; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(1024, u'\0');
    SQLSMALLINT length = 0;
    const SQLRETURN got = SQLGetDiagRecW(type, handle, record, state, &native, wide(message),
                                         static_cast<SQLSMALLINT>(message.size()), &length);
    if (!SQL_SUCCEEDED(got)) break;
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size() - 1));
    std::string stateText;
    for (SQLWCHAR c : state)
      if (c) stateText += static_cast<char>(c);
    if (found.state.empty() || startsWith(found.state, "01")) found.state = stateText;
    found.states += stateText + " ";
    std::string line = utf8FromUtf16(message);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) found.text += (found.text.empty() ? "" : "; ") + line;
  }
  return found;
}

// The server's SQLSTATE, as psqlODBC passes it on, in the terms a caller can act on.
DatabaseProblem problemOfState(const std::string& state) {
  if (state == "23505") return DatabaseProblem::Duplicate;
  // A lost connection, or the server ending the session (shut down, restarted, or ended by its
  // administrator).
  if (startsWith(state, "08") || startsWith(state, "57P0")) return DatabaseProblem::Unreachable;
  if (startsWith(state, "28") || state == "3D000") return DatabaseProblem::CannotOpen;
  if (state == "40001" || state == "40P01" || state == "55P03") return DatabaseProblem::Locked;
  if (state == "25006") return DatabaseProblem::ReadOnly;
  return DatabaseProblem::Other;
}

// Whatever the driver says, the password never reaches a message or a log line.
std::string withoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

SQLHENV environment() {
  static SQLHENV shared = [] {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      throw DatabaseError("the ODBC driver manager cannot be used", DatabaseProblem::CannotOpen);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
  }();
  return shared;
}

void checkControlCharacters(const std::string& value, const char* what) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      throw DatabaseError(std::string("the database connection's ") + what + " holds a control character",
                          DatabaseProblem::CannotOpen);
}

// The password in braces with `}` doubled: psqlODBC reads a braced value so for the password
// alone, which may hold any character.
std::string braced(const std::string& value, const char* what) {
  checkControlCharacters(value, what);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// psqlODBC takes every other value as written, braces included, up to the next `;`: a value
// that could end early or start another field is refused.
std::string plain(const std::string& value, const char* what) {
  checkControlCharacters(value, what);
  if (value.find_first_of(";{}") != std::string::npos)
    throw DatabaseError(std::string("the database connection's ") + what + " may not hold ; { or }",
                        DatabaseProblem::CannotOpen);
  return value;
}

class OdbcConnection;

// A connected ODBC handle. Throws DatabaseError in words.
SQLHDBC connectHandle(const PostgresServer& server);

class OdbcCursor : public SqlCursor {
 public:
  OdbcCursor(OdbcConnection& connection, SQLHSTMT statement, PositionalQuery query);
  ~OdbcCursor() override;

  void bind(int index, const std::string& text) override {
    Value& value = parameter(index);
    value.kind = Value::Text;
    value.text = utf16FromUtf8(text);
  }
  void bind(int index, std::int64_t number) override {
    Value& value = parameter(index);
    value.kind = Value::Integer;
    value.number = number;
  }
  void bindNull(int index) override { parameter(index).kind = Value::Null; }
  bool step() override;
  void reset() override {
    SQLFreeStmt(statement_, SQL_CLOSE);
    state_ = State::Ready;
  }
  std::int64_t integer(int column) override;
  std::string_view textView(int column) override { return cell(column).text; }
  bool isNull(int column) override { return cell(column).null; }

 private:
  struct Value {
    enum Kind { Null, Integer, Text } kind = Null;
    std::int64_t number = 0;
    std::u16string text;
    SQLLEN length = 0;
  };
  struct Cell {
    bool null = true;
    std::string text;
  };
  enum class State { Ready, Rows, Done };

  Value& parameter(int index);
  const Cell& cell(int column) const;
  void execute();
  void readRow();
  [[noreturn]] void fail(SQLRETURN result);

  OdbcConnection& connection_;
  SQLHSTMT statement_;
  PositionalQuery query_;
  std::vector<Value> values_;  // by parameter number; [0] unused
  State state_ = State::Ready;
  bool changesRows_ = false;
  SQLSMALLINT columns_ = 0;
  std::vector<Cell> row_;
  std::u16string piece_ = std::u16string(512, u'\0');
  std::u16string wideCell_;
};

class OdbcConnection : public SqlConnection {
 public:
  OdbcConnection(SQLHDBC connection, PostgresServer settings, std::vector<std::string> sessionSettings)
      : connection_(connection),
        server_(settings.host + ":" + std::to_string(settings.port)),
        secret_(settings.password),
        settings_(std::move(settings)),
        sessionSettings_(std::move(sessionSettings)) {}
  ~OdbcConnection() override {
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  SqlDialect dialect() const override { return SqlDialect::postgresql; }

  std::unique_ptr<SqlCursor> prepare(const char* sql) override {
    reconnectIfLost();
    PositionalQuery query = positionalQuery(sql);
    SQLHSTMT statement = newStatement();
    std::u16string text = utf16FromUtf8(query.text);
    const SQLRETURN prepared = SQLPrepareW(statement, wide(text), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(prepared)) {
      Diagnostics found = diagnosticsOf(SQL_HANDLE_STMT, statement);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
      fail(found);
    }
    return std::make_unique<OdbcCursor>(*this, statement, std::move(query));
  }

  void execute(const std::string& sql) override {
    reconnectIfLost();
    SQLHSTMT statement = newStatement();
    std::u16string text = utf16FromUtf8(sql);
    SQLRETURN result = SQLExecDirectW(statement, wide(text), static_cast<SQLINTEGER>(text.size()));
    // Each statement of the text answers in turn; a failure in a later one shows only there.
    while (result != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(result)) {
        Diagnostics found = diagnosticsOf(SQL_HANDLE_STMT, statement);
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        noteTransaction(sql, false);
        fail(found);
      }
      SQLSMALLINT columns = 0;
      SQLNumResultCols(statement, &columns);
      if (columns == 0) noteChanges(statement);
      result = SQLMoreResults(statement);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    noteTransaction(sql, true);
  }

  std::int64_t changes() override { return changes_; }

  std::int64_t lastInsertId() override {
    // The last value a sequence (an identity column) handed out on this session; none yet is 0,
    // as on SQLite. The failed statement does not spoil a transaction: psqlODBC rolls back
    // only the statement, as SQLite does.
    try {
      Statement last(this, "SELECT lastval()");
      return last.step() ? last.integer(0) : 0;
    } catch (const DatabaseError& error) {
      if (std::string(error.what()).find("(55000:") != std::string::npos) return 0;
      throw;
    }
  }

  void begin() override { execute("BEGIN"); }
  void beginRead() override { execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
  void commit() override { execute("COMMIT"); }
  void rollback() noexcept override {
    if (!inTransaction_) return;
    try {
      execute("ROLLBACK");
    } catch (...) {
      // A lost connection has ended the transaction with it.
    }
    inTransaction_ = false;
  }
  bool inTransaction() override { return inTransaction_; }

  void noteChanges(SQLHSTMT statement) {
    SQLLEN rows = 0;
    if (SQL_SUCCEEDED(SQLRowCount(statement, &rows)) && rows >= 0) changes_ = rows;
  }

  [[noreturn]] void fail(const Diagnostics& found) {
    const DatabaseProblem problem = problemOfState(found.state);
    // The server went away (restarted, or the session was ended): the session and its
    // transaction are gone, and the next unit of work connects again.
    if (problem == DatabaseProblem::Unreachable) {
      lost_ = true;
      inTransaction_ = false;
    }
    std::string words;
    switch (problem) {
      case DatabaseProblem::Unreachable:
        words = "the connection to the database server " + server_ + " was lost; the next request connects again";
        break;
      case DatabaseProblem::Duplicate:
        words = "a row with the same key is already stored";
        break;
      case DatabaseProblem::Locked:
        words = "the database is busy with another change";
        break;
      case DatabaseProblem::ReadOnly:
        words = "this connection may only read";
        break;
      default:
        words = "the database server " + server_ + " reported an error";
    }
    throw DatabaseError(withoutSecret(words + " (" + found.state + ": " + found.text + ")", secret_), problem);
  }

 private:
  SQLHSTMT newStatement() {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement)))
      fail(diagnosticsOf(SQL_HANDLE_DBC, connection_));
    return statement;
  }

  // Which transaction the session is in, known from the statements that start and end one.
  void noteTransaction(const std::string& sql, bool succeeded) {
    std::size_t first = sql.find_first_not_of(" \t\r\n");
    const std::string start = lowered(sql.substr(first == std::string::npos ? sql.size() : first, 20));
    if (startsWith(start, "begin") || startsWith(start, "start transaction")) {
      if (succeeded) inTransaction_ = true;
    } else if (startsWith(start, "commit") || startsWith(start, "end") || startsWith(start, "rollback") ||
               startsWith(start, "abort")) {
      // A commit that fails ends the transaction as well: the server rolls it back.
      if (!startsWith(start, "rollback to")) inTransaction_ = false;
    }
  }

  // Connects again once the session was lost and no statement of the old one is left (each
  // belongs to the old session and is freed with it). Still unreachable: throws, and the next
  // unit of work tries again.
  void reconnectIfLost() {
    if (!lost_ || openCursors_ > 0) return;
    SQLHDBC fresh = connectHandle(settings_);
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    connection_ = fresh;
    lost_ = false;
    inTransaction_ = false;
    for (const std::string& setting : sessionSettings_) execute(setting);
  }

  friend class OdbcCursor;
  SQLHDBC connection_;
  std::string server_;
  std::string secret_;
  PostgresServer settings_;
  std::vector<std::string> sessionSettings_;
  std::int64_t changes_ = 0;
  bool inTransaction_ = false;
  bool lost_ = false;
  int openCursors_ = 0;
};

OdbcCursor::OdbcCursor(OdbcConnection& connection, SQLHSTMT statement, PositionalQuery query)
    : connection_(connection), statement_(statement), query_(std::move(query)) {
  ++connection_.openCursors_;
  int highest = 0;
  for (int number : query_.markers) highest = std::max(highest, number);
  values_.resize(static_cast<std::size_t>(highest) + 1);
  // As on SQLite, changes() counts the rows of the last INSERT, UPDATE or DELETE, RETURNING or
  // not; a query leaves it alone.
  const std::size_t first = query_.text.find_first_not_of(" \t\r\n(");
  const std::string verb = lowered(query_.text.substr(first == std::string::npos ? 0 : first, 7));
  changesRows_ = startsWith(verb, "insert") || startsWith(verb, "update") || startsWith(verb, "delete");
}

OdbcCursor::Value& OdbcCursor::parameter(int index) {
  if (index < 1 || static_cast<std::size_t>(index) >= values_.size())
    throw DatabaseError("the statement has no parameter ?" + std::to_string(index));
  if (state_ != State::Ready) reset();
  return values_[static_cast<std::size_t>(index)];
}

const OdbcCursor::Cell& OdbcCursor::cell(int column) const {
  static const Cell none;
  if (state_ != State::Rows || column < 0 || static_cast<std::size_t>(column) >= row_.size()) return none;
  return row_[static_cast<std::size_t>(column)];
}

std::int64_t OdbcCursor::integer(int column) {
  const std::string& text = cell(column).text;
  if (text == "t" || text == "true") return 1;
  std::int64_t number = 0;
  // Like SQLite: a number with a fraction gives its whole part, anything else 0.
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

OdbcCursor::~OdbcCursor() {
  SQLFreeHandle(SQL_HANDLE_STMT, statement_);
  --connection_.openCursors_;
}

void OdbcCursor::fail(SQLRETURN) { connection_.fail(diagnosticsOf(SQL_HANDLE_STMT, statement_)); }

void OdbcCursor::execute() {
  for (std::size_t marker = 0; marker < query_.markers.size(); ++marker) {
    Value& value = values_[static_cast<std::size_t>(query_.markers[marker])];
    const auto number = static_cast<SQLUSMALLINT>(marker + 1);
    SQLRETURN bound;
    switch (value.kind) {
      case Value::Integer:
        value.length = 0;
        bound = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                 &value.number, 0, &value.length);
        break;
      case Value::Text:
        value.length = static_cast<SQLLEN>(value.text.size() * sizeof(char16_t));
        bound = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                 std::max<SQLULEN>(value.text.size(), 1), 0, wide(value.text), value.length,
                                 &value.length);
        break;
      default:
        value.length = SQL_NULL_DATA;
        bound = SQLBindParameter(statement_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                 wide(value.text), 0, &value.length);
    }
    if (!SQL_SUCCEEDED(bound)) fail(bound);
  }
  const SQLRETURN executed = SQLExecute(statement_);
  if (!SQL_SUCCEEDED(executed) && executed != SQL_NO_DATA) fail(executed);
  if (changesRows_) connection_.noteChanges(statement_);
  columns_ = 0;
  // A change that touched no row answers SQL_NO_DATA and has no rows to fetch, even with
  // RETURNING.
  if (executed != SQL_NO_DATA) SQLNumResultCols(statement_, &columns_);
  row_.resize(static_cast<std::size_t>(columns_));
}

bool OdbcCursor::step() {
  // Like SQLite, a statement stepped again after its last row runs again.
  if (state_ == State::Done) reset();
  if (state_ == State::Ready) {
    execute();
    state_ = State::Rows;
    if (columns_ == 0) {
      state_ = State::Done;
      return false;
    }
  }
  const SQLRETURN fetched = SQLFetch(statement_);
  if (fetched == SQL_NO_DATA) {
    SQLFreeStmt(statement_, SQL_CLOSE);
    state_ = State::Done;
    return false;
  }
  if (!SQL_SUCCEEDED(fetched)) fail(fetched);
  readRow();
  return true;
}

void OdbcCursor::readRow() {
  const SQLLEN pieceBytes = static_cast<SQLLEN>(piece_.size() * sizeof(char16_t));
  for (SQLSMALLINT column = 0; column < columns_; ++column) {
    Cell& cell = row_[static_cast<std::size_t>(column)];
    cell.null = false;
    wideCell_.clear();
    // Long text arrives in pieces, each ending in a terminator that is not part of it.
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN got = SQLGetData(statement_, static_cast<SQLUSMALLINT>(column + 1), SQL_C_WCHAR,
                                       wide(piece_), pieceBytes, &length);
      if (got == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(got)) fail(got);
      if (length == SQL_NULL_DATA) {
        cell.null = true;
        break;
      }
      if (length == SQL_NO_TOTAL || length >= pieceBytes) {
        wideCell_.append(piece_.data(), piece_.size() - 1);
        continue;
      }
      wideCell_.append(piece_.data(), static_cast<std::size_t>(length) / sizeof(char16_t));
      break;
    }
    cell.text = cell.null ? std::string() : utf8FromUtf16(wideCell_);
  }
}

}  // namespace

PositionalQuery positionalQuery(const std::string& sql) {
  PositionalQuery out;
  out.text.reserve(sql.size());
  int highest = 0;
  const std::size_t size = sql.size();
  std::size_t at = 0;
  auto copyThrough = [&](std::size_t end) {
    end = std::min(end, size);
    out.text.append(sql, at, end - at);
    at = end;
  };
  while (at < size) {
    const char c = sql[at];
    if (c == '\'' || c == '"') {
      // A literal or a quoted identifier; a doubled quote stays inside it.
      std::size_t end = at + 1;
      for (;;) {
        end = sql.find(c, end);
        if (end == std::string::npos) {
          end = size;
          break;
        }
        if (end + 1 < size && sql[end + 1] == c) {
          end += 2;
          continue;
        }
        ++end;
        break;
      }
      copyThrough(end);
    } else if (c == '-' && at + 1 < size && sql[at + 1] == '-') {
      const std::size_t end = sql.find('\n', at);
      copyThrough(end == std::string::npos ? size : end + 1);
    } else if (c == '/' && at + 1 < size && sql[at + 1] == '*') {
      const std::size_t end = sql.find("*/", at + 2);
      copyThrough(end == std::string::npos ? size : end + 2);
    } else if (c == '?') {
      std::size_t digits = at + 1;
      int number = 0;
      while (digits < size && std::isdigit(static_cast<unsigned char>(sql[digits]))) {
        number = number * 10 + (sql[digits] - '0');
        if (number > 32766) throw DatabaseError("a statement names a parameter beyond ?32766");
        ++digits;
      }
      if (digits == at + 1) number = highest + 1;
      if (number < 1) throw DatabaseError("a statement names the parameter ?0; they count from ?1");
      highest = std::max(highest, number);
      out.markers.push_back(number);
      out.text += '?';
      at = digits;
    } else {
      out.text += c;
      ++at;
    }
  }
  return out;
}

std::string odbcConnectionText(const PostgresServer& server) {
  static const char* const kTlsModes[] = {"disable", "require", "verify-ca", "verify-full"};
  if (std::find(std::begin(kTlsModes), std::end(kTlsModes), server.tls) == std::end(kTlsModes))
    throw DatabaseError("the TLS mode \"" + server.tls +
                            "\" is not one of disable, require, verify-ca, verify-full",
                        DatabaseProblem::CannotOpen);
  if (server.port < 1 || server.port > 65535)
    throw DatabaseError("the database server's port " + std::to_string(server.port) + " is not a port number",
                        DatabaseProblem::CannotOpen);
  if (server.host.empty() || server.database.empty() || server.user.empty() || server.driver.empty())
    throw DatabaseError("the database connection needs a server, a database, a user and a driver",
                        DatabaseProblem::CannotOpen);
  // Bounded waits: the connection attempt, and a server that vanishes mid-statement (keepalive
  // probes and unacknowledged writes end the connection instead of waiting forever).
  const std::string options = "connect_timeout=" + std::to_string(kConnectSeconds) +
                              " keepalives=1 keepalives_idle=30 keepalives_interval=10 keepalives_count=3"
                              " tcp_user_timeout=60000 application_name=ZUNTA";
  // The driver manager reads the driver's name in braces (it may hold spaces).
  return "DRIVER={" + plain(server.driver, "driver") + "};SERVER=" + plain(server.host, "server") +
         ";PORT=" + std::to_string(server.port) + ";DATABASE=" + plain(server.database, "database") +
         ";UID=" + plain(server.user, "user") + ";PWD=" + braced(server.password, "password") +
         ";SSLMode=" + server.tls + ";UseServerSidePrepare=0;pqopt={" + options + "};";
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto bad = [] { return DatabaseError("a text for the database is not valid UTF-8"); };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    char32_t code;
    std::size_t extra;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++at;
      continue;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
      code = lead & 0x1f;
      extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      code = lead & 0x0f;
      extra = 2;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      code = lead & 0x07;
      extra = 3;
    } else {
      throw bad();
    }
    if (at + extra >= text.size()) throw bad();
    for (std::size_t i = 1; i <= extra; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) throw bad();
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
      throw bad();
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (code >> 10));
      out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
    } else {
      out += static_cast<char16_t>(code);
    }
    at += extra + 1;
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t code = text[at];
    if (code >= 0xd800 && code <= 0xdbff && at + 1 < text.size() && text[at + 1] >= 0xdc00 &&
        text[at + 1] <= 0xdfff) {
      code = 0x10000 + ((code - 0xd800) << 10) + (text[at + 1] - 0xdc00);
      ++at;
    } else if (code >= 0xd800 && code <= 0xdfff) {
      code = 0xfffd;  // a lone surrogate is no character
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return out;
}

namespace {

// Why a connection attempt failed, in words. psqlODBC reports every failed attempt as 08001;
// the server's own reason is in the text.
DatabaseError connectionFailure(const PostgresServer& server, const Diagnostics& found) {
  const std::string where = server.host + ":" + std::to_string(server.port);
  const std::string said = lowered(found.text);
  const std::string detail = " (" + withoutSecret(found.state + ": " + found.text, server.password) + ")";
  auto has = [&](const char* words) { return said.find(words) != std::string::npos; };
  if (found.states.find("IM") != std::string::npos || has("can't open lib") || has("driver not found"))
    return DatabaseError("the PostgreSQL ODBC driver \"" + server.driver +
                             "\" cannot be loaded: install it or name the driver as ODBC lists it" + detail,
                         DatabaseProblem::CannotOpen);
  if (startsWith(found.state, "28") || has("password authentication failed") || has("no pg_hba.conf entry") ||
      has("authentication failed") || (has("role \"") && has("does not exist")) || has("no password supplied"))
    return DatabaseError("the server " + where + " refused the user " + server.user +
                             ": wrong password or no access" + detail,
                         DatabaseProblem::CannotOpen);
  if (found.state == "3D000" || (has("database \"") && has("does not exist")))
    return DatabaseError("the server " + where + " has no database " + server.database + detail,
                         DatabaseProblem::CannotOpen);
  if (has("ssl") || has("certificate"))
    return DatabaseError("the secure connection (TLS mode " + server.tls + ") to the server " + where +
                             " could not be made" + detail,
                         DatabaseProblem::CannotOpen);
  if (has("fatal"))
    return DatabaseError("the server " + where + " refused the connection" + detail, DatabaseProblem::CannotOpen);
  return DatabaseError("the database server " + where + " did not answer" + detail, DatabaseProblem::Unreachable);
}

SQLHDBC connectHandle(const PostgresServer& server) {
  std::u16string text = utf16FromUtf8(odbcConnectionText(server));
  SQLHDBC connection = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &connection)))
    throw DatabaseError("the ODBC driver manager cannot open a connection", DatabaseProblem::CannotOpen);
  SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kConnectSeconds), 0);
  const SQLRETURN connected = SQLDriverConnectW(connection, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()),
                                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The text holds the password: not left behind in freed memory.
  std::fill(text.begin(), text.end(), u'\0');
  if (!SQL_SUCCEEDED(connected)) {
    const Diagnostics found = diagnosticsOf(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    throw connectionFailure(server, found);
  }
  return connection;
}

}  // namespace

std::unique_ptr<SqlConnection> openOdbcConnection(const PostgresServer& server,
                                                  std::vector<std::string> sessionSettings) {
  sessionSettings.insert(sessionSettings.begin(), std::string("SET lock_timeout = '") + kLockWait + "'");
  auto opened = std::make_unique<OdbcConnection>(connectHandle(server), server, sessionSettings);
  for (const std::string& setting : sessionSettings) opened->execute(setting);
  return opened;
}

}  // namespace zunta::app
