// Checks the Windows process launcher on a Windows system (run under Wine by
// tests/app/wine_launcher_check.sh). The program is also its own child: "--echo-args",
// "--sleep MS" and "--flood BYTES" are the behaviours the checks start.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/windows_process_launcher.h"

using namespace std::chrono_literals;
using zunta::app::ProcessOutcome;
using zunta::app::WindowsProcessLauncher;

namespace {

// Counts failed checks; main returns it, so an exit status of 0 means every check passed.
int failures = 0;

void check(bool passed, const char* name, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", passed ? "PASS" : "FAIL", name, passed ? "" : ": ", passed ? "" : detail.c_str());
  if (!passed) ++failures;
}

// Converts this program's path from UTF-16 to UTF-8 in two calls: the first measures, the second
// fills. The length passed leaves out the terminator, so none is written.
std::string ownPath() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), text.data(), size, nullptr, nullptr);
  return text;
}

std::string describe(const ProcessOutcome& o) {
  return "started=" + std::to_string(o.started) + " timedOut=" + std::to_string(o.timedOut) +
         " exit=" + std::to_string(o.exitStatus) + " startError=" + o.startError +
         " output(" + std::to_string(o.output.size()) + ")=" + o.output.substr(0, 200);
}

}  // namespace

int main(int argc, char** argv) {
  // In this mode the child prints each argument in brackets, so empty arguments and where each one
  // ends show. It also writes to stderr to prove that both streams are captured.
  if (argc >= 2 && std::strcmp(argv[1], "--echo-args") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    std::fprintf(stderr, "to-stderr\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--sleep") == 0) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    std::printf("{\"ok\":true}\n");
    return 0;
  }
  // Prints argv[2] / 1024 lines of 1024 bytes, newline included: 4194304 gives 4096 lines. Exit
  // status 7 shows the status is passed on rather than read as 0.
  if (argc == 3 && std::strcmp(argv[1], "--flood") == 0) {
    std::string line(1023, 'x');
    for (long i = 0, n = std::atol(argv[2]) / 1024; i < n; ++i) std::printf("%s\n", line.c_str());
    std::printf("{\"ok\":true,\"end\":1}\n");
    return 7;
  }

  WindowsProcessLauncher launcher;
  const std::string self = ownPath();

  // A blank, quotes, a trailing backslash and an empty string test how the launcher quotes the
  // command line.
  ProcessOutcome echoed = launcher.runHidden(
      self, {"--echo-args", "plain", "with blank", "say \"hi\"", "C:\\trailing\\", "", "-Ip"}, 20s);
  std::string echoedLines;  // the child's C runtime writes CR LF
  // Drops CR so the expected lines can be compared with plain LF.
  for (char c : echoed.output) if (c != '\r') echoedLines.push_back(c);
  check(echoed.started && !echoed.timedOut && echoed.exitStatus == 0 &&
            echoedLines.find("[plain]\n[with blank]\n[say \"hi\"]\n[C:\\trailing\\]\n[]\n[-Ip]\n") != std::string::npos &&
            echoed.output.find("to-stderr") != std::string::npos,
        "arguments arrive unchanged and both streams are captured", describe(echoed));

  ProcessOutcome flooded = launcher.runHidden(self, {"--flood", "4194304"}, 60s);
  check(flooded.started && !flooded.timedOut && flooded.exitStatus == 7 &&
            flooded.output.size() > 4000000 && flooded.output.find("{\"ok\":true,\"end\":1}") != std::string::npos,
        "output larger than the pipe buffer arrives whole with the exit status", describe(flooded));

  auto before = std::chrono::steady_clock::now();
  // The child sleeps 30 s against a 700 ms limit; taking under 10 s with no "ok" in the output
  // shows it was stopped rather than waited for.
  ProcessOutcome slow = launcher.runHidden(self, {"--sleep", "30000"}, 700ms);
  auto took = std::chrono::steady_clock::now() - before;
  check(slow.started && slow.timedOut && took < 10s && slow.output.find("ok") == std::string::npos,
        "a run past its limit is killed", describe(slow));

  ProcessOutcome missing = launcher.runHidden("zunta-no-such-program.exe", {"-x"}, 5s);
  check(!missing.started && !missing.startError.empty(), "a program that cannot start is reported",
        describe(missing));

  // A three-byte argument with a NUL inside cannot be put on a command line, so nothing may start.
  ProcessOutcome withNul = launcher.runHidden(self, {std::string("a\0b", 3)}, 5s);
  check(!withNul.started, "an argument holding NUL starts nothing", describe(withNul));

  std::printf("%s\n", failures ? "launcher_check: FAILED" : "launcher_check: passed");
  return failures;
}
