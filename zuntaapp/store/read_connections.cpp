#include "store/read_connections.h"

#include "store/sqlite_connection.h"

namespace zunta::app {

std::unique_ptr<SqlConnection> openReadConnection(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // Read-write at the file level: a reader of a write-ahead log takes part in its shared index.
  // Each connection serves one thread at a time, so SQLite's own locking is not needed.
  int opened = sqlite3_open_v2(file.u8string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    throw DatabaseError("cannot open the database " + file.u8string() + " for reading: " + message,
                        problemOfCode(opened));
  }
  auto connection = std::make_unique<SqliteConnection>(db);
  // Readers of a write-ahead log wait only in rare moments (a log being recovered); bounded.
  sqlite3_busy_timeout(db, 2000);
  connection->execute("PRAGMA query_only = ON");
  return connection;
}

ReadSnapshot::ReadSnapshot(const ReadConnection& reader) : db_(reader.handle()) { db_->beginRead(); }

ReadSnapshot::~ReadSnapshot() {
  // Reads only: ending it with a rollback loses nothing.
  db_->rollback();
}

ReadConnection::~ReadConnection() {
  if (db_) pool_->giveBack(std::move(db_));
}

ReadConnections::~ReadConnections() = default;

ReadConnection ReadConnections::lease() {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [this] { return !idle_.empty() || opened_ < most_; });
  if (!idle_.empty()) {
    std::unique_ptr<SqlConnection> db = std::move(idle_.back());
    idle_.pop_back();
    return ReadConnection(*this, std::move(db));
  }
  ++opened_;
  lock.unlock();
  try {
    return ReadConnection(*this, open_());
  } catch (...) {
    lock.lock();
    --opened_;
    lock.unlock();
    returned_.notify_one();
    throw;
  }
}

void ReadConnections::giveBack(std::unique_ptr<SqlConnection> db) {
  // A snapshot left open (a caller's BEGIN cut short by an error) would keep every later
  // checkpoint from reaching the end of the log, which would then grow without bound.
  if (db->inTransaction()) db->rollback();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(db));
  }
  returned_.notify_one();
}

}  // namespace zunta::app
