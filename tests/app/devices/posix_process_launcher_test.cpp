/*
 * Runs real shell commands through PosixProcessLauncher::runHidden and checks the ProcessOutcome
 * it returns: standard output and standard error merged into one string, the exit status, whether
 * the program started at all, and whether the run was cut off. Each test builds its own launcher.
 * runHidden takes a program, its argument list and a time limit, and returns once the run has
 * ended, run past its limit or been stopped. Some tests leave background helpers behind, write
 * their pid to a temporary file, and check that the helper is gone afterwards.
 */
#include "devices/posix_process_launcher.h"

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "process_state.h"
#include "test_folder.h"

namespace zunta::app {
namespace {

using namespace std::chrono_literals;

TEST(PosixProcessLauncher, CapturesOutputAndErrorsTogetherWithTheExitStatus) {
  PosixProcessLauncher launcher;
  // The script's $1 is the fourth argument, since "sh" fills $0. The expected output shows that
  // the blank and the semicolon in it reached the script without shell splitting, and that the
  // line written to stderr sits in order between the stdout lines.
  ProcessOutcome outcome = launcher.runHidden("/bin/sh", {"-c", "echo one; echo two >&2; printf '%s' \"$1\"; exit 3", "sh", "a b;c"}, 10s);
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitStatus, 3);
  EXPECT_EQ(outcome.output, "one\ntwo\na b;c") << "an argument arrives as one, unchanged";
}

TEST(PosixProcessLauncher, ABridgeInheritsOnlyItsOutputAndStartsWithNoSignalBlocked) {
  // What a service has open and blocks: an inheritable descriptor, SIGINT and SIGTERM.
  int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // Both signals are blocked in this thread before the launch, so the child would inherit this
  // mask if the launcher did not reset it. The previous mask is restored right after the run.
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  PosixProcessLauncher launcher;
  ProcessOutcome outcome = launcher.runHidden(
      // No pipeline: while a pipeline starts, the shell itself holds its pipes' ends.
      "/bin/sh", {"-c", "ls /proc/$$/fd; grep SigBlk /proc/$$/status"}, 10s);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(inheritable);
  // The shell lists its own descriptors. Only 0, 1 and 2 may appear, so the extra descriptor
  // opened above must not reach the child, and a SigBlk of all zeros means the child blocks no
  // signal.
  EXPECT_EQ(outcome.output, "0\n1\n2\nSigBlk:\t0000000000000000\n");
}

TEST(PosixProcessLauncher, AProgramThatCannotStartIsReported) {
  PosixProcessLauncher launcher;
  // The path does not exist, so started stays false and startError carries a message in place of
  // an exit status.
  ProcessOutcome outcome = launcher.runHidden("/nonexistent/powershell.exe", {}, 5s);
  EXPECT_FALSE(outcome.started);
  EXPECT_FALSE(outcome.startError.empty());
}

TEST(PosixProcessLauncher, ARunPastItsLimitIsKilledWithEverythingItStarted) {
  struct Case {
    const char* what;
    const char* helper;
  };
  // One helper stays in the shell's process group. The other leaves it through setsid, so ending
  // the group alone would not reach it.
  const Case cases[] = {
      {"a helper in the run's process group", "sleep 30 &"},
      {"a helper in a session of its own", "setsid sleep 30 &"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const std::string pidFile = (folder.path() / "helper.pid").string();
    PosixProcessLauncher launcher;
    auto started = std::chrono::steady_clock::now();
    ProcessOutcome outcome = launcher.runHidden(
        "/bin/sh", {"-c", std::string("echo before; ") + c.helper + " echo $! > \"$1\"; wait", "sh", pidFile}, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what << ": the run was not cut off";
    EXPECT_TRUE(outcome.timedOut) << c.what;
    EXPECT_EQ(outcome.output, "before\n") << c.what;
    // processEnds gets the helper's pid from the file; the check fails if that helper is still
    // alive after the run was killed.
    EXPECT_TRUE(processEnds(std::stoi(readWholeFile(pidFile)))) << c.what << " outlived the run";
  }
}

TEST(PosixProcessLauncher, AHelperInASessionOfItsOwnDoesNotOutliveARunThatEnded) {
  TestFolder folder;
  const std::string pidFile = (folder.path() / "helper.pid").string();
  PosixProcessLauncher launcher;
  ProcessOutcome outcome =
      launcher.runHidden("/bin/sh", {"-c", "setsid sleep 30 & echo $! > \"$1\"; echo done", "sh", pidFile}, 20s);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_TRUE(processEnds(std::stoi(readWholeFile(pidFile))));
}

TEST(PosixProcessLauncher, AHelperLeftRunningDoesNotHoldTheAnswerBack) {
  // The program ends at once but leaves a helper that keeps the output pipe open.
  PosixProcessLauncher launcher;
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe, so reading to end of file would block for 30
  // seconds. The ten-second check expects the answer to come back once the shell itself has
  // exited.
  ProcessOutcome outcome = launcher.runHidden("/bin/sh", {"-c", "sleep 30 & echo done"}, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.output, "done\n");
}

TEST(PosixProcessLauncher, StopAllEndsARunningProcessAtOnce) {
  PosixProcessLauncher launcher;
  // stopAll is called from a second thread while runHidden blocks; the 300 ms delay gives the run
  // time to start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    launcher.stopAll();
  });
  auto started = std::chrono::steady_clock::now();
  ProcessOutcome outcome = launcher.runHidden("/bin/sh", {"-c", "sleep 30"}, 60s);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // A run ended by stopAll is reported as timed out, even though its 60 s limit was never reached.
  EXPECT_TRUE(outcome.timedOut);
}

}  // namespace
}  // namespace zunta::app
