// Runs the device bridges: one hidden 32-bit Windows PowerShell process per device request,
// with the request's input in a payload file and the answer read back from a result file or
// from the process's output. The rules live here; starting the process is behind
// ProcessLauncher, so they are tested without Windows.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunta::app {

// The main bridge answers every device action; the wipe bridge clears a terminal.
enum class BridgeScript { Device, Wipe };

struct BridgeRequest {
  BridgeScript script = BridgeScript::Device;
  std::string action;
  std::string ip;
  int port = 4370;
  int machineNo = 1;
  int commKey = 0;  // a secret: passed to the bridge only, never logged
  std::optional<nlohmann::json> payload;  // main bridge only; written to the payload file
  std::chrono::milliseconds timeLimit{20000};
};

struct BridgeOutcome {
  bool ok = false;
  std::string error;      // empty when ok
  nlohmann::json answer;  // the object the bridge answered with; null when there was none
};

struct ProcessOutcome {
  bool started = false;
  std::string startError;  // the system's reason when not started
  bool timedOut = false;   // killed when the time limit passed
  int exitStatus = 0;
  std::string output;      // standard output and standard error together
};

// Starts a program hidden (no window, no console), captures its output and waits for it,
// killing it when `limit` passes.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual ProcessOutcome runHidden(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) = 0;

  // From now on every run is killed at once, as if its limit had passed; for the end of the
  // service, which would otherwise wait for the longest request.
  void stopAll() { stopping_ = true; }

 protected:
  bool stopping() const { return stopping_; }

 private:
  std::atomic<bool> stopping_{false};
};

// The launcher of the platform the program is built for.
std::unique_ptr<ProcessLauncher> makePlatformProcessLauncher();

// Where the runner finds its files.
struct BridgeFolders {
  std::string adapters;         // the data root's Adapters folder
  std::string windowsFolder;    // the WINDIR value; empty means "C:\Windows"
  std::string temporaryFolder;  // the account's temporary folder
  // Development builds only: the program to run instead of Windows PowerShell.
  std::string powerShellOverride;
};

inline constexpr std::size_t kMaxAnswerLineBytes = 64u * 1024 * 1024;
// Output of a bridge beyond this is dropped, and a result file beyond it is refused, so a
// runaway process cannot exhaust memory.
inline constexpr std::size_t kMaxBridgeOutputBytes = 256u * 1024 * 1024;

// The 32-bit Windows PowerShell when it exists, else the bare name for the search path.
std::string powerShellPath(const std::string& windowsFolder,
                           const std::function<bool(const std::string&)>& fileExists);

// The full argument list. `payloadFile` and `resultFile` are left out when empty (the wipe
// bridge gets neither).
std::vector<std::string> bridgeArguments(const std::string& scriptPath, const BridgeRequest& request,
                                         const std::string& payloadFile, const std::string& resultFile);

// The last line of `text` that decodes as a JSON object with at least one member; lines are
// trimmed and empty ones skipped, and a line longer than kMaxAnswerLineBytes ends the reading.
std::optional<nlohmann::json> lastJsonObjectLine(std::string_view text);

// `ok` counts as true when it is JSON true, the text "true" in any letter case, or a non-zero
// integer.
bool okIsTrue(const nlohmann::json& answer);

// The text of a failed answer's `error`, or "connect_failed" when it is empty or missing.
std::string failureText(const nlohmann::json& answer);

// Turns what the process left into the request's outcome. `resultFileText` is the result
// file's content when it could be read (the main bridge), nothing for the wipe bridge.
BridgeOutcome readBridgeOutcome(const std::optional<std::string>& resultFileText, const ProcessOutcome& process);

// Empty when the address can be handed to the bridge; otherwise the reason. An address is
// passed as one argument, but PowerShell would still read a leading "-" as a parameter name.
std::string addressProblem(std::string_view ip);

// Removes the payload and result files that a killed copy of the application left in the
// temporary folder; gives how many. Only for the one running copy.
int removeLeftoverBridgeFiles(const std::string& temporaryFolder);

class BridgeRunner {
 public:
  // A result file larger than `maxResultBytes` is refused unread.
  BridgeRunner(BridgeFolders folders, ProcessLauncher& launcher, std::size_t maxResultBytes = kMaxBridgeOutputBytes);
  BridgeOutcome run(const BridgeRequest& request);

 private:
  BridgeFolders folders_;
  ProcessLauncher& launcher_;
  std::size_t maxResultBytes_;
};

}  // namespace zunta::app
