#include "devices/posix_process_launcher.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zunta::app {
namespace {

constexpr std::size_t kMaxCapturedBytes = 256u * 1024 * 1024;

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
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  int spawned = posix_spawnp(&child, program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  writeEnd.reset();
  if (spawned != 0) {
    outcome.startError = std::strerror(spawned);
    return outcome;
  }
  outcome.started = true;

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
  if (!outcome.timedOut) kill(-child, SIGKILL);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.exitStatus = 128 + WTERMSIG(status);
  return outcome;
}

std::unique_ptr<ProcessLauncher> makePlatformProcessLauncher() { return std::make_unique<PosixProcessLauncher>(); }

}  // namespace zunta::app
