// Read connections of the database beside its one writer. With the write-ahead log a reader
// sees the last committed state and neither waits for a writer nor holds one up, so the
// session check and other lookups answer while a large pull or a backup is being stored.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <vector>

#include <sqlite3.h>

namespace zunta::app {

// Opens a connection that can only read (PRAGMA query_only): a mistaken write through it fails
// instead of slipping past the writer's lock. Throws DatabaseError.
sqlite3* openReadConnection(const std::filesystem::path& file);

class ReadConnections;

// One pooled read connection, held by one thread until the lease ends. Each statement sees
// what was committed when it started; a caller that needs several statements to agree wraps
// them in BEGIN ... COMMIT on this connection.
class ReadConnection {
 public:
  ReadConnection(ReadConnection&& other) noexcept : pool_(other.pool_), db_(other.db_) { other.db_ = nullptr; }
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;
  ReadConnection& operator=(ReadConnection&&) = delete;
  ~ReadConnection();
  sqlite3* handle() const { return db_; }

 private:
  friend class ReadConnections;
  ReadConnection(ReadConnections& pool, sqlite3* db) : pool_(&pool), db_(db) {}
  ReadConnections* pool_;
  sqlite3* db_;
};

// Several statements on one read connection that see the same committed state.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(const ReadConnection& reader);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite3* db_;
};

class ReadConnections {
 public:
  ReadConnections(std::filesystem::path file, std::size_t most) : file_(std::move(file)), most_(most) {}
  ~ReadConnections();  // every lease must have ended
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;

  // An idle connection, a new one while fewer than `most` are open, else the first one given
  // back. Throws DatabaseError when a new connection cannot be opened.
  ReadConnection lease();

 private:
  friend class ReadConnection;
  void giveBack(sqlite3* db);

  const std::filesystem::path file_;
  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<sqlite3*> idle_;
  std::size_t open_ = 0;
};

}  // namespace zunta::app
