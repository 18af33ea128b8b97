// Read connections of the database beside its one writer. A reader sees the last committed
// state and neither waits for a writer nor holds one up (SQLite's write-ahead log, or a
// PostgreSQL server), so the session check and other lookups answer while a large pull or a
// backup is being stored.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/sql_connection.h"

namespace zunta::app {

// Opens a SQLite connection that can only read (PRAGMA query_only): a mistaken write through it
// fails instead of slipping past the writer's lock. Throws DatabaseError.
std::unique_ptr<SqlConnection> openReadConnection(const std::filesystem::path& file);

class ReadConnections;

// One pooled read connection, held by one thread until the lease ends. Each statement sees
// what was committed when it started; a caller that needs several statements to agree takes a
// ReadSnapshot.
class ReadConnection {
 public:
  ReadConnection(ReadConnection&& other) noexcept : pool_(other.pool_), db_(std::move(other.db_)) {}
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;
  ReadConnection& operator=(ReadConnection&&) = delete;
  ~ReadConnection();
  SqlConnection* handle() const { return db_.get(); }

 private:
  friend class ReadConnections;
  ReadConnection(ReadConnections& pool, std::unique_ptr<SqlConnection> db) : pool_(&pool), db_(std::move(db)) {}
  ReadConnections* pool_;
  std::unique_ptr<SqlConnection> db_;
};

// Several statements on one read connection that see the same committed state.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(const ReadConnection& reader);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  SqlConnection* db_;
};

class ReadConnections {
 public:
  using Opener = std::function<std::unique_ptr<SqlConnection>()>;
  ReadConnections(Opener open, std::size_t most) : open_(std::move(open)), most_(most) {}
  ~ReadConnections();  // every lease must have ended
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;

  // An idle connection, a new one while fewer than `most` are open, else the first one given
  // back. Throws DatabaseError when a new connection cannot be opened.
  ReadConnection lease();

 private:
  friend class ReadConnection;
  void giveBack(std::unique_ptr<SqlConnection> db);

  const Opener open_;
  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace zunta::app
