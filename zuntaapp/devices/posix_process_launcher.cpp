#include "devices/posix_process_launcher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zunta::app {
namespace {

constexpr std::size_t kMaxCapturedBytes = kMaxBridgeOutputBytes;

// Every bridge run carries this variable, "<service pid>.<run number>", and hands it down to
// whatever it starts. A helper that leaves the run's process group (setsid) keeps it, so it is
// still found and ended: when the run's limit passes, and when the service ends.
constexpr char kRunVariable[] = "ZUNTA_BRIDGE_RUN=";

// Decimal digits of `value` at `out`; returns the end. Async-signal-safe.
char* writeNumber(char* out, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Whether /proc/<pid>/environ holds an entry starting with `entry` (a whole entry when
// `whole`). Only system calls and plain memory work: the guard below runs it after fork().
bool environmentHolds(const char* pidText, const char* entry, std::size_t entryLength, bool whole) {
  char path[64] = "/proc/";
  char* end = path + 6;
  while (*pidText && end < path + 48) *end++ = *pidText++;
  const char tail[] = "/environ";
  for (char c : tail) *end++ = c;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Entries are read one at a time through a window; an entry longer than the window is skipped.
  static thread_local char window[65536];
  std::size_t filled = 0;
  bool found = false, eof = false;
  while (!found && !(eof && filled == 0)) {
    if (!eof) {
      ssize_t got = read(fd, window + filled, sizeof window - filled);
      if (got <= 0) eof = true;
      else filled += static_cast<std::size_t>(got);
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < filled; ++i) {
      if (window[i] != '\0') continue;
      std::size_t length = i - start;
      if (length >= entryLength && std::memcmp(window + start, entry, entryLength) == 0 && (!whole || length == entryLength))
        found = true;
      start = i + 1;
    }
    if (start == 0 && filled == sizeof window) start = filled;  // one entry fills the window
    if (eof && start < filled) start = filled;                   // a last entry without its end
    std::memmove(window, window + start, filled - start);
    filled -= start;
    if (eof && filled == 0) break;
  }
  close(fd);
  return found;
}

// SIGKILL to every process whose environment holds `entry` (all entries that start with it
// unless `whole`). Twice, for what a dying helper may have started meanwhile.
void killMarked(const char* entry, std::size_t entryLength, bool whole) {
  for (int round = 0; round < 2; ++round) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) static thread_local char entries[16384];
    for (;;) {
      long got = syscall(SYS_getdents64, proc, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        struct Entry {
          std::uint64_t inode;
          std::int64_t offset;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const Entry* dirent = reinterpret_cast<const Entry*>(entries + at);
        at += dirent->length;
        const char* name = dirent->name;
        bool numeric = *name != '\0';
        long pid = 0;
        for (const char* c = name; *c; ++c) {
          if (*c < '0' || *c > '9') { numeric = false; break; }
          pid = pid * 10 + (*c - '0');
        }
        if (!numeric || pid == getpid()) continue;
        if (environmentHolds(name, entry, entryLength, whole)) kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
    close(proc);
  }
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what is there now; false once the pipe reports its end.
bool drain(int fd, std::string& output) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      if (output.size() < kMaxCapturedBytes)
        output.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(got), kMaxCapturedBytes - output.size()));
      continue;
    }
    if (got == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

// The Linux stand-in for a Windows job object that kills its processes when its last handle
// closes: a small process forked once that learns the process group of every bridge run and,
// when the application ends in any way (its end of the pipe closes, also on SIGKILL), kills
// the groups still listed. Messages are one int32 each: +group added, -group ended.
class BridgeGuard {
 public:
  static BridgeGuard& instance() {
    static BridgeGuard guard;
    return guard;
  }
  void tell(std::int32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writeEnd_ < 0) return;
    ssize_t ignored = write(writeEnd_, &message, sizeof message);
    (void)ignored;
  }

 private:
  BridgeGuard() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_t guard = fork();
    if (guard < 0) {
      close(ends[0]);
      close(ends[1]);
      return;
    }
    if (guard == 0) watch(ends[0], getppid());  // never returns
    close(ends[0]);
    writeEnd_ = ends[1];
  }

  // Runs in the forked child of a threaded process: only async-signal-safe calls.
  [[noreturn]] static void watch(int readEnd, pid_t service) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // Ends with the application, never before it (a Ctrl+C reaches the whole foreground group).
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int kept = fcntl(readEnd, F_DUPFD, 64);
    int nullDevice = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(nullDevice, fd);
    dup2(kept, 3);
    closefrom(4);  // the listening socket, the log, the database: none is held
    constexpr int kMaxGroups = 4096;
    std::int32_t groups[kMaxGroups];
    int count = 0;
    for (;;) {
      std::int32_t message = 0;
      ssize_t got = read(3, &message, sizeof message);
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(sizeof message)) break;
      if (message > 0 && count < kMaxGroups) {
        groups[count++] = message;
      } else if (message < 0) {
        for (int i = 0; i < count; ++i) {
          if (groups[i] == -message) {
            groups[i] = groups[--count];
            break;
          }
        }
      }
    }
    for (int i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
    // And what left the groups: every run of this service is marked "<service pid>.".
    char entry[64];
    char* end = entry;
    for (const char* c = kRunVariable; *c; ++c) *end++ = *c;
    end = writeNumber(end, service);
    *end++ = '.';
    killMarked(entry, static_cast<std::size_t>(end - entry), false);
    _exit(0);
  }

  std::mutex mutex_;
  int writeEnd_ = -1;
};

}  // namespace

ProcessOutcome PosixProcessLauncher::runHidden(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit) {
  ProcessOutcome outcome;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    outcome.startError = std::strerror(errno);
    return outcome;
  }
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), 2);
  // Only its output pipe: an inherited listening socket would keep the port taken after the
  // application was killed.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The service blocks SIGINT and SIGTERM for its own use; a bridge must stay stoppable.
  sigset_t noSignals, stopSignals;
  sigemptyset(&noSignals);
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &stopSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  BridgeGuard& guard = BridgeGuard::instance();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  static std::atomic<long> runs{0};
  const std::string runMark = std::string(kRunVariable) + std::to_string(getpid()) + "." + std::to_string(++runs);
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, kRunVariable, sizeof kRunVariable - 1) != 0) environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(runMark.c_str()));
  environment.push_back(nullptr);

  pid_t child = 0;
  int spawned = posix_spawnp(&child, program.c_str(), &files, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  if (spawned != 0) {
    outcome.startError = std::strerror(spawned);
    return outcome;
  }
  outcome.started = true;
  guard.tell(child);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool pipeOpen = true;
  int status = 0;
  for (;;) {
    if (pipeOpen) pipeOpen = drain(readEnd.get(), outcome.output);
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stopping()) {
      kill(-child, SIGKILL);
      killMarked(runMark.c_str(), runMark.size(), true);
      waitpid(child, &status, 0);
      outcome.timedOut = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd watch{readEnd.get(), POLLIN, 0};
    poll(&watch, pipeOpen ? 1 : 0, static_cast<int>(std::min<long long>(left, 20)));
  }
  // Output written just before the end; helpers left behind by the program may still hold the
  // pipe, so this takes only what is there.
  if (pipeOpen) drain(readEnd.get(), outcome.output);
  if (!outcome.timedOut) {
    kill(-child, SIGKILL);
    killMarked(runMark.c_str(), runMark.size(), true);
  }
  guard.tell(-child);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.exitStatus = 128 + WTERMSIG(status);
  return outcome;
}

std::unique_ptr<ProcessLauncher> makePlatformProcessLauncher() { return std::make_unique<PosixProcessLauncher>(); }

}  // namespace zunta::app
