/*
 * Tests the pieces that run a device bridge script through PowerShell and read its answer. These
 * are: finding powershell.exe, building the argument list, picking the last JSON object line,
 * judging the ok and error fields, and combining a result file with the process outcome into a
 * BridgeOutcome. BridgeRunner is then driven end to end with FakeLauncher in place of a real
 * process. Each test scripts what the process does with its payload and result files, then checks
 * the arguments passed, the outcome returned and that the temporary folder ends up empty.
 */
#include "devices/bridge_runner.h"
#include "http/json_limits.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_folder.h"

namespace zunta::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(PowerShellPath, Prefers32BitPowerShellUnderTheWindowsFolder) {
  struct Case {
    const char* windowsFolder;
    bool present;
    const char* expected;
  };
  // An empty Windows folder falls back to C:\Windows, and a trailing backslash on the folder is
  // not doubled. When the probed file is absent, the bare "powershell.exe" is returned.
  const Case cases[] = {
      {"", true, "C:\\Windows\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"D:\\WinNT\\", true, "D:\\WinNT\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"", false, "powershell.exe"},
      {"D:\\WinNT", false, "powershell.exe"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto exists = [&](const std::string& path) {
      asked.push_back(path);
      return c.present;
    };
    EXPECT_EQ(powerShellPath(c.windowsFolder, exists), c.expected) << c.windowsFolder;
    // Exactly one path is probed per call, and it is always the SysWOW64 copy.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe"), std::string::npos);
  }
}

TEST(BridgeArguments, ComeInTheirFixedOrder) {
  BridgeRequest request;
  request.action = "users-fast";
  request.ip = "192.168.1.201";
  request.port = 4370;
  request.machineNo = 12;
  request.commKey = 0;
  // The fixed head: the PowerShell switches, the script after -File, then action, address, port,
  // machine number and communication key, each as a name followed by its value.
  const std::vector<std::string> head = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "RemoteSigned",
                                         "-File", "C:\\Data\\Adapters\\zk_bridge.ps1",
                                         "-Action", "users-fast", "-Ip", "192.168.1.201",
                                         "-Port", "4370", "-MachineNo", "12", "-CommKey", "0"};
  struct Case {
    const char* what;
    std::string payload, result;
    std::vector<std::string> tail;
  };
  // The file arguments are appended only when their names are non-empty. The wipe bridge case
  // passes neither, so the list ends with the key's value.
  const Case cases[] = {
      {"with a payload", "P.json", "R.json", {"-PayloadFile", "P.json", "-ResultFile", "R.json"}},
      {"without a payload", "", "R.json", {"-ResultFile", "R.json"}},
      {"wipe bridge", "", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(bridgeArguments("C:\\Data\\Adapters\\zk_bridge.ps1", request, c.payload, c.result), expected) << c.what;
  }
}

TEST(LastJsonObjectLine, TakesTheLastLineThatIsANonEmptyObject) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<json> expected;
  };
  // A line counts only if, trimmed of spaces and CR, it parses on its own as an object with at
  // least one member. Two objects on one line fail, so the earlier line wins. Invalid bytes inside
  // a string are replaced by the replacement character, not treated as a reason to drop the line.
  const Case cases[] = {
      {"one line", R"({"ok":true,"n":1})", json{{"ok", true}, {"n", 1}}},
      {"the last of several", "{\"ok\":false}\n{\"ok\":true,\"n\":2}\n", json{{"ok", true}, {"n", 2}}},
      {"noise around it", "WARNING: x\r\n  {\"ok\":true}  \r\nat line 3 char 1\r\n\r\n", json{{"ok", true}}},
      {"arrays, empty objects and scalars skipped",
       "{\"ok\":true,\"n\":3}\n[1,2]\n{}\n42\n\"text\"\nnull\n", json{{"ok", true}, {"n", 3}}},
      {"a line cut short skipped", "{\"ok\":true,\"n\":4}\n{\"ok\":true,\"n\":", json{{"ok", true}, {"n", 4}}},
      {"two objects on one line are not one object", "{\"a\":1}\n{\"b\":2}{\"c\":3}", json{{"a", 1}}},
      {"bytes of a console code page inside a string", "{\"name\":\"Jos\xe9\"}", json{{"name", "Jos\xef\xbf\xbd"}}},
      {"nothing but noise", "Exception calling Connect_Net\nAt C:\\x.ps1:4", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank lines only", "\n \r\n\t\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = lastJsonObjectLine(c.text);
    EXPECT_EQ(found, c.expected) << c.what;
  }
}

TEST(LastJsonObjectLine, AnAnswerNestedBeyondTheLimitIsNoAnswer) {
  // Builds an object whose "x" member holds depth-1 nested arrays, making the whole value depth
  // levels deep. For example, depth 3 gives {"ok":true,"x":[[]]}.
  auto nested = [](std::size_t depth) {
    return "{\"ok\":true,\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(lastJsonObjectLine(nested(kMaxJsonDepth)).has_value()) << "at the limit";
  // One line beyond kMaxJsonDepth makes the whole reading yield nothing, instead of falling back
  // to the earlier valid line. A depth of 300000 must also come back as no answer.
  EXPECT_EQ(lastJsonObjectLine("{\"ok\":true}\n" + nested(kMaxJsonDepth + 1)), std::nullopt)
      << "nor does an earlier line stand in for it";
  EXPECT_EQ(lastJsonObjectLine(nested(300000)), std::nullopt);
}

TEST(LastJsonObjectLine, AnOverlongLineEndsTheReading) {
  // A line longer than kMaxAnswerLineBytes stops the reading. Lines before it still count; lines
  // after it are never looked at, so the later failure line is ignored. An overlong first line
  // leaves nothing at all.
  const std::string overlong(kMaxAnswerLineBytes + 1, 'x');
  EXPECT_EQ(lastJsonObjectLine("{\"ok\":true}\n" + overlong + "\n{\"ok\":false,\"error\":\"late\"}"),
            json({{"ok", true}}));
  EXPECT_EQ(lastJsonObjectLine(overlong + "\n{\"ok\":true}"), std::nullopt);
}

TEST(OkIsTrue, FollowsTheTruthRule) {
  struct Case {
    json answer;
    bool expected;
  };
  // ok is true for boolean true, for any non-zero integer up to the largest unsigned 64-bit value,
  // and for the string true in any letter case. Padded strings, other words, "1", null, arrays and
  // a missing ok are false.
  const Case cases[] = {
      {{{"ok", true}}, true},       {{{"ok", false}}, false},   {{{"ok", "true"}}, true},
      {{{"ok", "TRUE"}}, true},     {{{"ok", "tRuE"}}, true},   {{{"ok", " true"}}, false},
      {{{"ok", "yes"}}, false},     {{{"ok", "1"}}, false},     {{{"ok", 1}}, true},
      {{{"ok", -1}}, true},         {{{"ok", 0}}, false},       {{{"ok", 18446744073709551615ull}}, true},
      {{{"ok", nullptr}}, false},   {{{"ok", json::array({true})}}, false},
      {{{"result", true}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(okIsTrue(c.answer), c.expected) << c.answer.dump();
}

TEST(FailureText, GivesTheErrorOrConnectFailed) {
  struct Case {
    json answer;
    const char* expected;
  };
  // A non-empty string error comes back as is, spaces kept. An empty, null or missing error gives
  // connect_failed. Any other JSON value comes back as its compact dump.
  const Case cases[] = {
      {{{"ok", false}, {"error", "SDK_CONNECT_FAILED"}}, "SDK_CONNECT_FAILED"},
      {{{"ok", false}, {"error", " spaced "}}, " spaced "},
      {{{"ok", false}, {"error", ""}}, "connect_failed"},
      {{{"ok", false}, {"error", nullptr}}, "connect_failed"},
      {{{"ok", false}}, "connect_failed"},
      {{{"ok", false}, {"error", 42}}, "42"},
      {{{"ok", false}, {"error", false}}, "false"},
      {{{"ok", false}, {"error", {{"code", 7}}}}, "{\"code\":7}"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureText(c.answer), c.expected) << c.answer.dump();
}

TEST(ReadBridgeOutcome, ChoosesTheTextAndNamesEveryFailure) {
  // The ProcessOutcome fields used here are, in order: whether the process started, the start
  // error text, whether it was killed at the time limit, the exit status, and the captured output.
  ProcessOutcome clean{true, "", false, 0, ""};
  auto with = [](ProcessOutcome p, std::string output) {
    p.output = std::move(output);
    return p;
  };
  ProcessOutcome exitedOne{true, "", false, 1, ""};
  ProcessOutcome exitedTwo{true, "", false, 2, ""};
  ProcessOutcome notStarted{false, "The system cannot find the file specified.", false, 0, ""};
  ProcessOutcome timedOut{true, "", true, 0, "{\"ok\":true}"};
  struct Case {
    const char* what;
    std::optional<std::string> resultFile;
    ProcessOutcome process;
    bool ok;
    std::string error;
  };
  // Rules the cases trace. A timeout gives ZK_SDK_TIMEOUT whatever was written, and a start
  // failure gives ZK_SDK_NO_VALID_RESPONSE with the start error. A result file with non-blank text
  // is the only text read, even without JSON; a blank or unreadable file falls back to the output.
  // With no object found, exit 0 gives ZK_INVALID_RESPONSE and a non-zero exit names its status.
  // Once an object is found, the exit status no longer decides.
  const Case cases[] = {
      {"result file wins over output", R"({"ok":true})", with(clean, R"({"ok":false,"error":"out"})"), true, ""},
      {"blank result file: output read", " \r\n", with(clean, R"({"ok":false,"error":"from output"})"), false,
       "from output"},
      {"unreadable result file: output read", std::nullopt, with(clean, R"({"ok":"True"})"), true, ""},
      {"result file without JSON is still the text read", "garbage", with(clean, R"({"ok":true})"), false,
       "ZK_INVALID_RESPONSE"},
      {"no JSON, exit status 0", "", with(clean, "noise"), false, "ZK_INVALID_RESPONSE"},
      {"no JSON, exit status 1", "", with(exitedOne, "Get-ZK failed"), false,
       "ZK_SDK_NO_VALID_RESPONSE: exit status 1"},
      {"not started", std::nullopt, notStarted, false,
       "ZK_SDK_NO_VALID_RESPONSE: The system cannot find the file specified."},
      {"time limit passed, whatever was written", R"({"ok":true})", timedOut, false, "ZK_SDK_TIMEOUT"},
      {"failure line with exit status 2 (wipe)", std::nullopt, with(exitedTwo, R"({"ok":false,"error":"SDK_CONNECT_FAILED"})"),
       false, "SDK_CONNECT_FAILED"},
      {"success line with a non-zero exit status", std::nullopt, with(exitedOne, R"({"ok":1})"), true, ""},
  };
  for (const auto& c : cases) {
    BridgeOutcome outcome = readBridgeOutcome(c.resultFile, c.process);
    EXPECT_EQ(outcome.ok, c.ok) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
  }
  // A failed answer is handed back along with its error.
  BridgeOutcome failed = readBridgeOutcome(R"({"ok":false,"error":"X","ip":"1.2.3.4"})", clean);
  EXPECT_EQ(failed.answer["ip"], "1.2.3.4");
}

TEST(AddressProblem, LetsOnlyPlainAddressesThrough) {
  // Host names and IPv6 addresses pass. Refused: empty text, a leading dash that PowerShell would
  // read as a parameter, spaces, quotes, semicolons and line breaks.
  for (const char* good : {"192.168.1.201", "10.0.0.5", "terminal-2.local", "fe80::1"}) {
    EXPECT_EQ(addressProblem(good), "") << good;
  }
  for (const char* bad : {"", "-CommKey", "-1", "1.2.3.4 -Action clear-all", "1.2.3.4\"", "a;b", "x\ny"}) {
    EXPECT_NE(addressProblem(bad), "") << bad;
  }
}

// Stands in for PowerShell: records the call and plays a scripted run.
class FakeLauncher : public ProcessLauncher {
 public:
  // An optional script of the run. It receives the arguments, so it can read or write the named
  // payload and result files while they exist.
  std::function<ProcessOutcome(const std::vector<std::string>&)> behaviour;
  // Counts launches, so tests can prove that a refused request never starts a process.
  int calls = 0;
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds limit{0};

  ProcessOutcome runHidden(const std::string& p, const std::vector<std::string>& a,
                           std::chrono::milliseconds l) override {
    ++calls;
    program = p;
    args = a;
    limit = l;
    // Without a behaviour, the run counts as started with exit status 0 and no output.
    return behaviour ? behaviour(a) : ProcessOutcome{true, "", false, 0, ""};
  }
};

// Returns the value after the first occurrence of name. If the name is absent or is the last
// argument, it returns empty; the bound i + 1 < size keeps args[i + 1] in range.
std::string argumentAfter(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

// An iterator equal to the end iterator means the folder has no entries. The folder must exist, or
// constructing the iterator throws.
bool folderIsEmpty(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

class BridgeRunnerTest : public ::testing::Test {
 protected:
  // Writes both scripts so a run finds them; tests that need a missing script delete one
  // afterwards. The table test calls this again per case to restore what an earlier case removed.
  void SetUp() override {
    std::filesystem::create_directories(adapters_);
    std::filesystem::create_directories(temp_);
    std::ofstream(adapters_ / "zk_bridge.ps1") << "# bridge";
    std::ofstream(adapters_ / "zk_admin_bridge.ps1") << "# wipe";
  }

  BridgeOutcome run(const BridgeRequest& request) {
    // A fresh runner per call, built from the adapters, Windows and temporary folders. The Windows
    // folder is never created, and the launched program is expected to be the bare powershell.exe.
    BridgeRunner runner({adapters_.u8string(), windows_.u8string(), temp_.u8string()}, launcher_);
    return runner.run(request);
  }

  static BridgeRequest deviceRequest() {
    BridgeRequest request;
    request.action = "set-time";
    request.ip = "192.168.1.201";
    request.commKey = 1234;
    request.payload = json{{"target_time", "2026-01-02 03:04:05"}};
    request.timeLimit = 18s;
    return request;
  }

  TestFolder folder_;
  std::filesystem::path adapters_ = folder_.path() / "Adapters";
  std::filesystem::path temp_ = folder_.path() / "Temp";
  std::filesystem::path windows_ = folder_.path() / "Windows";
  FakeLauncher launcher_;
};

TEST_F(BridgeRunnerTest, HandsThePayloadOverAndReadsTheResultFile) {
  std::string payloadSeen, resultSeen;
  // The fake reads the payload and inspects the result file while the run is in progress, then
  // writes the answer. Its own output carries a failure line, so a passing test shows that the
  // result file wins.
  launcher_.behaviour = [&](const std::vector<std::string>& args) {
    std::string payload = argumentAfter(args, "-PayloadFile");
    std::string result = argumentAfter(args, "-ResultFile");
    payloadSeen = readWholeFile(std::filesystem::u8path(payload));
    resultSeen = std::filesystem::exists(std::filesystem::u8path(result)) ? "exists, " + readWholeFile(result) : "missing";
    std::ofstream(std::filesystem::u8path(result)) << R"({"ok":true,"action":"set-time"})";
    return ProcessOutcome{true, "", false, 0, "{\"ok\":false,\"error\":\"ignored\"}\n"};
  };
  BridgeOutcome outcome = run(deviceRequest());

  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.answer["action"], "set-time");
  EXPECT_EQ(launcher_.program, "powershell.exe");
  EXPECT_EQ(launcher_.limit, 18s);
  EXPECT_EQ(payloadSeen, R"({"target_time":"2026-01-02 03:04:05"})");
  // The result file already exists, empty, when the process starts.
  EXPECT_EQ(resultSeen, "exists, ");
  // Temporary names are a fixed prefix plus digits, and the result file sits in the configured
  // temporary folder.
  const std::regex payloadName(".*zunta_zk_[0-9]+\\.json"), resultName(".*zunta_zk_result_[0-9]+\\.json");
  EXPECT_TRUE(std::regex_match(argumentAfter(launcher_.args, "-PayloadFile"), payloadName));
  EXPECT_TRUE(std::regex_match(argumentAfter(launcher_.args, "-ResultFile"), resultName));
  EXPECT_EQ(std::filesystem::path(argumentAfter(launcher_.args, "-ResultFile")).parent_path(), temp_);
  EXPECT_EQ(argumentAfter(launcher_.args, "-File"), (adapters_ / "zk_bridge.ps1").u8string());
  EXPECT_EQ(argumentAfter(launcher_.args, "-CommKey"), "1234");
  EXPECT_TRUE(folderIsEmpty(temp_)) << "temporary files left behind";
}

TEST_F(BridgeRunnerTest, ARequestWithoutPayloadGetsOnlyAResultFile) {
  BridgeRequest request = deviceRequest();
  request.action = "status";
  request.payload.reset();
  launcher_.behaviour = [](const std::vector<std::string>&) {
    return ProcessOutcome{true, "", false, 0, "{\"ok\":true,\"status\":1}"};
  };
  BridgeOutcome outcome = run(request);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(argumentAfter(launcher_.args, "-PayloadFile"), "");
  // Without a payload, the list ends with -ResultFile and its name, so -ResultFile is second to
  // last.
  EXPECT_EQ(launcher_.args[launcher_.args.size() - 2], "-ResultFile");
  EXPECT_TRUE(folderIsEmpty(temp_));
}

TEST_F(BridgeRunnerTest, TemporaryFilesAreRemovedOnEveryWayOut) {
  // Three outcomes that are not ok. In each, the runner must still delete both files.
  const ProcessOutcome outcomes[] = {
      {true, "", true, 0, ""},                         // killed at the time limit
      {false, "access denied", false, 0, ""},          // not started
      {true, "", false, 1, "The term is not recognized"},  // no answer
  };
  for (const auto& scripted : outcomes) {
    launcher_.behaviour = [&](const std::vector<std::string>&) { return scripted; };
    BridgeOutcome outcome = run(deviceRequest());
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(folderIsEmpty(temp_)) << outcome.error;
  }
}

TEST_F(BridgeRunnerTest, OnlyTheOwnerCanReadTheFilesAndAKilledRunsFilesGoAtTheNextStart) {
  std::filesystem::perms payloadRights{}, resultRights{};
  launcher_.behaviour = [&](const std::vector<std::string>& args) {
    payloadRights = std::filesystem::status(argumentAfter(args, "-PayloadFile")).permissions();
    resultRights = std::filesystem::status(argumentAfter(args, "-ResultFile")).permissions();
    return ProcessOutcome{true, "", false, 0, "{\"ok\":true}"};
  };
  EXPECT_TRUE(run(deviceRequest()).ok);
  // Both files are created readable and writable by their owner only; this is checked while the
  // process runs.
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  EXPECT_EQ(payloadRights, ownerOnly);
  EXPECT_EQ(resultRights, ownerOnly);

  // What a killed application leaves; files of others stay.
  for (const char* name : {"zunta_zk_123.json", "zunta_zk_result_456.json", "zunta_zk_notes.txt", "other.json"})
    std::ofstream(temp_ / name) << "{\"name\":\"Anna\",\"card_no\":\"99\"}";
  // Only files named like the runner's payload and result files are removed and counted. A name
  // with the same prefix but another shape stays, as do unrelated files, so the count is 2.
  EXPECT_EQ(removeLeftoverBridgeFiles(temp_.u8string()), 2);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp_)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.json", "zunta_zk_notes.txt"}));
}

TEST_F(BridgeRunnerTest, AResultFileBeyondTheLimitIsRefusedUnread) {
  launcher_.behaviour = [&](const std::vector<std::string>& args) {
    std::ofstream(argumentAfter(args, "-ResultFile")) << "{\"ok\":true,\"rows\":\"" << std::string(2000, 'x') << "\"}";
    return ProcessOutcome{true, "", false, 0, ""};
  };
  // The third constructor argument lowers the result size limit to 1000 bytes. The file written is
  // over 2000 bytes, so the error starts with ZK_RESULT_TOO_LARGE and the file is still deleted.
  BridgeRunner runner({adapters_.u8string(), windows_.u8string(), temp_.u8string()}, launcher_, 1000);
  BridgeOutcome outcome = runner.run(deviceRequest());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.rfind("ZK_RESULT_TOO_LARGE", 0), 0u) << outcome.error;
  EXPECT_TRUE(folderIsEmpty(temp_));
}

TEST_F(BridgeRunnerTest, NothingStartsWhenTheScriptOrTheFilesOrTheAddressAreWrong) {
  struct Case {
    const char* what;
    std::function<void(BridgeRequest&, std::filesystem::path& temp)> prepare;
    std::string expected;  // the error, or a part of it
  };
  // Each case breaks one precondition: the script is missing, the temporary folder does not exist,
  // or the address starts with a dash. The runner must fail before launching anything.
  const Case cases[] = {
      {"script missing",
       [this](BridgeRequest&, std::filesystem::path&) { std::filesystem::remove(adapters_ / "zk_bridge.ps1"); },
       "ZK_BRIDGE_MISSING"},
      {"temporary folder missing",
       [this](BridgeRequest&, std::filesystem::path& temp) { temp = folder_.path() / "no such folder"; },
       "no such folder"},
      {"address read as a parameter", [](BridgeRequest& r, std::filesystem::path&) { r.ip = "-CommKey"; },
       "address"},
  };
  for (const auto& c : cases) {
    // Restores the script that the first case deleted.
    SetUp();
    BridgeRequest request = deviceRequest();
    std::filesystem::path temp = temp_;
    c.prepare(request, temp);
    launcher_.calls = 0;
    BridgeRunner runner({adapters_.u8string(), windows_.u8string(), temp.u8string()}, launcher_);
    BridgeOutcome outcome = runner.run(request);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << c.what << ": " << outcome.error;
    EXPECT_EQ(launcher_.calls, 0) << c.what;
    // For the missing-folder case this checks the real temporary folder, which must stay
    // untouched.
    EXPECT_TRUE(folderIsEmpty(temp_)) << c.what;
  }
}

TEST_F(BridgeRunnerTest, TheWipeBridgeAnswersOnItsOutputOnly) {
  BridgeRequest request;
  request.script = BridgeScript::Wipe;
  request.action = "clear-logs";
  request.ip = "10.0.0.7";
  request.payload = json{{"ignored", true}};
  request.timeLimit = 120s;
  bool filesDuringRun = true;
  // The wipe script answers on its output only. No file is made even though a payload is set, and
  // exit status 2 with a failure line is read as that failure.
  launcher_.behaviour = [&](const std::vector<std::string>&) {
    filesDuringRun = !folderIsEmpty(temp_);
    return ProcessOutcome{true, "", false, 2, "{\"ok\":false,\"error\":\"SDK_CONNECT_FAILED\"}\n"};
  };
  BridgeOutcome outcome = run(request);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "SDK_CONNECT_FAILED");
  EXPECT_FALSE(filesDuringRun);
  // 16 arguments is the fixed head with no file arguments. Index 5 is the script path that follows
  // -File.
  ASSERT_EQ(launcher_.args.size(), 16u);
  EXPECT_EQ(launcher_.args[5], (adapters_ / "zk_admin_bridge.ps1").u8string());
  EXPECT_EQ(launcher_.args.back(), "0");  // the communication key's value ends the list
  EXPECT_EQ(launcher_.limit, 120s);

  // Without the wipe script, the error is ZK_BRIDGE_MISSING, just as for the device script.
  std::filesystem::remove(adapters_ / "zk_admin_bridge.ps1");
  EXPECT_EQ(run(request).error, "ZK_BRIDGE_MISSING");
}

}  // namespace
}  // namespace zunta::app
