/*
 * Turns a PostgreSQL connection description into a PostgresServer, either from a
 * semicolon-separated key=value text or from a JSON file whose password is sealed with
 * KeyProtection, and writes that file back. The text parser and the file reader each check, in
 * their own way, for control characters, a port from 1 to 65535 and a TLS mode from one fixed
 * list. The writer seals the password, writes to a new random name created exclusively, flushes it
 * to disk and renames it over the target. The existing file is therefore replaced only once the
 * new content is fully written.
 */
#include "store/database_config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "accounts/secure_random.h"
#include "accounts/password_hash.h"
#include "sealing/key_protection.h"

namespace zunta::app {
namespace {

// These are the accepted TLS modes; tlsChoices spells out the same list for error messages.
const char* const kTlsModes[] = {"disable", "require", "verify-ca", "verify-full"};

bool knownTls(const std::string& mode) {
  return std::find(std::begin(kTlsModes), std::end(kTlsModes), mode) != std::end(kTlsModes);
}

// Lowers each byte through unsigned char, so bytes above 127 reach tolower without a negative
// value.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips only spaces and tabs from both ends; text that is all blanks becomes empty.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Bytes below 0x20 and the byte 0x7f count as control characters; bytes of 0x80 and above, such as
// those in UTF-8 letters, do not.
bool hasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Allows at most five digits, so stoi cannot overflow; the range check then rejects 0 and anything
// from 65536 up. Leading zeros pass, so "08080" gives 8080, while signs and spaces are not digits
// and fail.
std::optional<int> portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int port = std::stoi(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string tlsChoices() { return "disable, require, verify-ca or verify-full"; }

}  // namespace

std::filesystem::path defaultDatabaseConfigFile(const std::filesystem::path& configFolder) {
  return configFolder / "database.json";
}

// Splits at each ';' and trims every part; empty parts, such as one after a trailing ';', are
// skipped. Keys are case-insensitive, and values keep their case except tls, which is lowered.
// host, database and user are required, while port, tls and driver keep the PostgresServer
// defaults when absent. For example, " Host = db ; database=z;user=u;" gives host "db", database
// "z" and user "u".
PostgresServer parseConnectionText(const std::string& text) {
  PostgresServer server;
  std::map<std::string, std::string> given;
  std::size_t start = 0;
  // The condition uses <= so the last part, which has no ';' after it, is still read; an empty
  // text runs the loop once with an empty part.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string part = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    const std::size_t equals = part.find('=');
    if (equals == std::string::npos)
      throw std::invalid_argument("\"" + part + "\" in the connection text is not of the form key=value");
    const std::string key = lowered(trimmed(part.substr(0, equals)));
    const std::string value = trimmed(part.substr(equals + 1));
    // A password key is refused before the unknown-key check, so its message explains why it is
    // refused.
    if (key == "password" || key == "pwd")
      throw std::invalid_argument(
          "the connection text must not hold the password: it would stay in the command history and in the list "
          "of processes that other users can read. Give it as one line on standard input instead");
    if (key != "host" && key != "port" && key != "database" && key != "user" && key != "tls" && key != "driver")
      throw std::invalid_argument("unknown key \"" + key +
                                  "\" in the connection text (known: host, port, database, user, tls, driver)");
    // A repeated key is an error rather than the later value winning.
    if (given.count(key)) throw std::invalid_argument("\"" + key + "\" is given twice in the connection text");
    if (value.empty()) throw std::invalid_argument("\"" + key + "\" has no value in the connection text");
    if (hasControlCharacter(value)) throw std::invalid_argument("\"" + key + "\" holds a control character");
    given[key] = value;
  }
  for (const char* needed : {"host", "database", "user"}) {
    if (!given.count(needed)) throw std::invalid_argument(std::string("the connection text needs ") + needed + "=...");
  }
  server.host = given["host"];
  server.database = given["database"];
  server.user = given["user"];
  if (given.count("port")) {
    std::optional<int> port = portNumber(given["port"]);
    if (!port) throw std::invalid_argument("port=" + given["port"] + " is not a port number from 1 to 65535");
    server.port = *port;
  }
  if (given.count("tls")) {
    server.tls = lowered(given["tls"]);
    if (!knownTls(server.tls))
      throw std::invalid_argument("tls=" + given["tls"] + " is not one of " + tlsChoices());
  }
  if (given.count("driver")) server.driver = given["driver"];
  return server;
}

std::string describeServer(const PostgresServer& server) {
  return server.user + "@" + server.host + ":" + std::to_string(server.port) + "/" + server.database;
}

// Every fault in the file is Damaged; only a password that cannot be unsealed is Unsealable, so
// callers can tell a broken file from one made on another computer. Unlike the connection text,
// every key here must be present, including tls and driver, and tls is not lowered.
PostgresServer readDatabaseConfig(const std::filesystem::path& file, KeyProtection& protection) {
  using Kind = DatabaseConfigError::Kind;
  const std::string name = file.u8string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " cannot be read");
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parses without exceptions: invalid JSON yields a discarded value, which the next check
  // catches.
  nlohmann::json json = nlohmann::json::parse(content, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " is not a JSON object");
  auto field = [&](const char* key) -> std::string {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string() || found->get<std::string>().empty() ||
        hasControlCharacter(found->get<std::string>()))
      throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " has no valid \"" + key + "\"");
    return found->get<std::string>();
  };
  PostgresServer server;
  server.host = field("host");
  server.database = field("database");
  server.user = field("user");
  server.tls = field("tls");
  if (!knownTls(server.tls))
    throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " has \"tls\": \"" + server.tls +
                                                 "\", not one of " + tlsChoices());
  server.driver = field("driver");
  // The integer type and the range are checked before get<int>, so a huge number cannot be
  // narrowed into a port that looks valid.
  const auto port = json.find("port");
  if (port == json.end() || !port->is_number_integer() || port->get<std::int64_t>() < 1 ||
      port->get<std::int64_t>() > 65535)
    throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " has no valid \"port\"");
  server.port = port->get<int>();
  const auto sealed = json.find("password_sealed");
  if (sealed == json.end() || !sealed->is_string())
    throw DatabaseConfigError(Kind::Damaged, "the database configuration " + name + " has no valid \"password_sealed\"");
  std::optional<std::string> password;
  // Both a throwing unprotect and an empty result are turned into Unsealable.
  try {
    password = protection.unprotect(sealed->get<std::string>());
  } catch (const std::exception& error) {
    throw DatabaseConfigError(Kind::Unsealable, "the password in " + name + " cannot be unsealed: " + error.what());
  }
  if (!password)
    throw DatabaseConfigError(Kind::Unsealable, "the password in " + name +
                                                    " cannot be unsealed on this computer (it was sealed on another "
                                                    "one, or the file was altered)");
  server.password = *password;
  return server;
}

// The password is sealed before anything touches the disk.
void writeDatabaseConfig(const std::filesystem::path& file, const PostgresServer& server, KeyProtection& protection) {
  nlohmann::json json = {{"host", server.host},         {"port", server.port},
                         {"database", server.database}, {"user", server.user},
                         {"tls", server.tls},           {"driver", server.driver},
                         {"password_sealed", protection.protect(server.password)}};
  const std::string content = json.dump(2) + "\n";
  std::filesystem::create_directories(file.parent_path());
  // A fresh name, made only if it does not exist, so nothing another account placed in the
  // folder is ever opened.
  const std::filesystem::path temporary =
      file.parent_path() / (file.filename().u8string() + ".new-" + toHex(reinterpret_cast<const std::uint8_t*>(
                                                                           secureRandomBytes(8).data()), 8));
#ifdef _WIN32
  int handle = _wopen(temporary.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  // O_EXCL makes the open fail when the name already exists, and the file is readable and writable
  // by its owner only.
  int handle = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
  if (handle < 0) throw std::runtime_error("cannot create " + temporary.u8string());
  bool written = true;
  // Loops because a write may take fewer bytes than asked. A result of 0 or below ends the loop
  // and marks failure, so a write that makes no progress cannot spin.
  for (std::size_t done = 0; written && done < content.size();) {
#ifdef _WIN32
    const int count = _write(handle, content.data() + done, static_cast<unsigned>(content.size() - done));
#else
    const auto count = ::write(handle, content.data() + done, content.size() - done);
#endif
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
#ifdef _WIN32
  // _commit flushes the file to disk like fsync on other systems, and _close runs even after a
  // failed write.
  written = written && _commit(handle) == 0;
  written = _close(handle) == 0 && written;
#else
  // Flushes the content to disk before the rename, so the renamed file already holds it.
  written = written && ::fsync(handle) == 0;
  // The handle is closed even after a failed write, and a failing close also fails the whole
  // write.
  written = ::close(handle) == 0 && written;
#endif
  std::error_code failed;
  // The rename, which replaces an existing configuration file, is attempted only after everything
  // was written and flushed.
  if (written) std::filesystem::rename(temporary, file, failed);
  // On any failure the temporary file is removed, and the old configuration stays as it was.
  if (!written || failed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot write the database configuration " + file.u8string() +
                             (failed ? ": " + failed.message() : std::string()));
  }
}

}  // namespace zunta::app
