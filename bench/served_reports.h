// The attendance API served over HTTP as an administrator would call it, on whichever database
// it is given, and a client that times one request to its last byte: the same path for SQLite
// and PostgreSQL, so their figures compare. Sign-in and sessions are left out (they cost the
// same on both). Bench code only; natively.
#pragma once

#include <memory>
#include <string>

namespace zunta::app {

class AppDatabase;

struct Fetched {
  int status = 0;
  std::size_t bytes = 0;
  double ms = 0;
  double cpuMs = 0;         // this process's processor time (client and service; a PostgreSQL server's is apart)
  double peakGrowthMb = 0;  // the peak resident memory reached during the request, above the memory before it
};

// Reads the body in small pieces and keeps none of it.
Fetched fetch(unsigned short port, const std::string& target);

class ServedReports {
 public:
  explicit ServedReports(AppDatabase& database);
  ~ServedReports();
  unsigned short port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zunta::app
