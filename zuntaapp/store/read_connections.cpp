#include "store/read_connections.h"

#include "store/sqlite_statement.h"

namespace zunta::app {

sqlite3* openReadConnection(const std::filesystem::path& file) {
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
  // Readers of a write-ahead log wait only in rare moments (a log being recovered); bounded.
  sqlite3_busy_timeout(db, 2000);
  try {
    executeSql(db, "PRAGMA query_only = ON");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

ReadSnapshot::ReadSnapshot(const ReadConnection& reader) : db_(reader.handle()) { executeSql(db_, "BEGIN"); }

ReadSnapshot::~ReadSnapshot() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

ReadConnection::~ReadConnection() {
  if (db_) pool_->giveBack(db_);
}

ReadConnections::~ReadConnections() {
  for (sqlite3* db : idle_) sqlite3_close(db);
}

ReadConnection ReadConnections::lease() {
  std::unique_lock<std::mutex> lock(mutex_);
  returned_.wait(lock, [this] { return !idle_.empty() || open_ < most_; });
  if (!idle_.empty()) {
    sqlite3* db = idle_.back();
    idle_.pop_back();
    return ReadConnection(*this, db);
  }
  ++open_;
  lock.unlock();
  try {
    return ReadConnection(*this, openReadConnection(file_));
  } catch (...) {
    lock.lock();
    --open_;
    lock.unlock();
    returned_.notify_one();
    throw;
  }
}

void ReadConnections::giveBack(sqlite3* db) {
  // A snapshot left open (a caller's BEGIN cut short by an error) would keep every later
  // checkpoint from reaching the end of the log, which would then grow without bound.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(db);
  }
  returned_.notify_one();
}

}  // namespace zunta::app
