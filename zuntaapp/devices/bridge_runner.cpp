/*
 * Runs a PowerShell bridge script for a terminal request and turns what it leaves behind into a
 * BridgeOutcome. run first checks that the script exists and the address is plain, then picks the
 * PowerShell program. For the wipe script it only reads console output. For the device script it
 * writes the payload to an owner-only temporary file, creates an empty result file and passes both
 * paths, then reads the result file, falling back to console output when it is blank.
 * readBridgeOutcome takes the last JSON object line of that text and judges it by its "ok" and
 * "error" fields. All temporary files share one prefix so removeLeftoverBridgeFiles can sweep
 * them.
 */
#include "devices/bridge_runner.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "paths.h"
#include "product.h"
#include "accounts/secure_random.h"
#include "http/json_limits.h"
#include "text.h"

namespace zunta::app {
namespace {

// The six C-locale whitespace characters, tested without depending on the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, so the text must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Output that is not UTF-8 (a console code page) keeps its JSON readable: each invalid byte
// becomes U+FFFD instead of spoiling the whole line.
std::string validUtf8(std::string_view text) {
  // Pure ASCII comes back unchanged without any decoding.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Re-encodes every code point that decodeUtf8 yields into 1 to 4 bytes. For example, U+00E9
  // becomes 0xC3 0xA9, and each U+FFFD becomes three bytes.
  for (char32_t c : decodeUtf8(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Only 'A' to 'Z' are folded, so "TRUE" equals "true", while bytes outside ASCII must match
// exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Eight random bytes are read big-endian into a 64-bit number and written in decimal, which is at
// most 20 digits.
std::string uniqueNumber() {
  std::string bytes = secureRandomBytes(8);
  unsigned long long number = 0;
  for (char b : bytes) number = number << 8 | static_cast<unsigned char>(b);
  return std::to_string(number);
}

// The same prefix is used both to create temporary files and to recognise leftovers; the result
// files extend it with "result_".
constexpr const char* kBridgeFilePrefix = "zunta_zk_";

// A file in the temporary folder that is removed on every way out of the request. It holds
// names and card numbers, so only its owner may read it (in the account's own temporary
// folder on Windows, whose access the system already limits to that account).
class TemporaryFile {
 public:
  // Throws std::system_error when the file cannot be created with its content.
  TemporaryFile(const std::string& folder, const std::string& prefix, const std::string& content)
      : path_(std::filesystem::u8path(folder) / std::filesystem::u8path(prefix + uniqueNumber() + ".json")) {
    // The file is created at folder / (prefix + number + ".json"). On failure, the errno of the
    // failing call is kept, or EIO if none was set (as after a write of 0 bytes), and any partial
    // file is removed before throwing.
    if (!writeOwnerOnly(content)) {
      int reason = errno ? errno : EIO;
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      throw std::system_error(reason, std::generic_category(), "cannot create " + text());
    }
  }
  // Removal errors are ignored; a file that stays behind still has the prefix, so
  // removeLeftoverBridgeFiles can remove it later.
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::string text() const { return path_.u8string(); }
  // A missing or unreadable file reports 0 bytes, so it passes run's size check and read() then
  // decides.
  std::uintmax_t size() const {
    std::error_code error;
    std::uintmax_t bytes = std::filesystem::file_size(path_, error);
    return error ? 0 : bytes;
  }
  // In one piece: a pull's answer is many megabytes.
  std::optional<std::string> read() const {
    // Opening at the end lets tellg give the size, and a failed tellg gives an empty buffer. A
    // read shorter than that size gives nullopt.
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string content(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return std::nullopt;
    return content;
  }

 private:
  bool writeOwnerOnly(const std::string& content) {
    // Cleared so the constructor can tell whether any failing call set errno.
    errno = 0;
#ifdef _WIN32
    // With the exclusive flag, creation fails if any file or link of that name already exists, so
    // nothing already there is ever written through. Only the owner gets read and write access.
    int fd = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < content.size()) {
#ifdef _WIN32
      // Windows _write takes an unsigned count, so at most 1 GiB goes per call and the loop writes
      // the rest.
      int got = _write(fd, content.data() + written, static_cast<unsigned>(std::min<std::size_t>(content.size() - written, 1u << 30)));
#else
      ssize_t got = ::write(fd, content.data() + written, content.size() - written);
      // An interrupted write is retried. Any other error, or a write of zero bytes, stops the
      // loop, and the short count then makes the result false.
      if (got < 0 && errno == EINTR) continue;
#endif
      if (got <= 0) break;
      written += static_cast<std::size_t>(got);
    }
#ifdef _WIN32
    bool closed = _close(fd) == 0;
#else
    bool closed = ::close(fd) == 0;
#endif
    // Both a failed close and a short write make the result false.
    return closed && written == content.size();
  }

  std::filesystem::path path_;
};

}  // namespace

// Uses powershell.exe under SysWOW64 of the Windows folder (C:\Windows when that is empty) if it
// exists. Otherwise the bare name is left to the system's program search.
std::string powerShellPath(const std::string& windowsFolder,
                           const std::function<bool(const std::string&)>& fileExists) {
  std::string candidate = joinPath({windowsFolder.empty() ? std::string("C:\\Windows") : windowsFolder,
                                    "SysWOW64", "WindowsPowerShell", "v1.0", "powershell.exe"});
  return fileExists(candidate) ? candidate : "powershell.exe";
}

// Each element is one argument, so no quoting is done here. The payload and result switches are
// added only for non-empty paths, so the wipe call passes neither.
std::vector<std::string> bridgeArguments(const std::string& scriptPath, const BridgeRequest& request,
                                         const std::string& payloadFile, const std::string& resultFile) {
  std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "RemoteSigned",
                                   "-File", scriptPath,
                                   "-Action", request.action,
                                   "-Ip", request.ip,
                                   "-Port", std::to_string(request.port),
                                   "-MachineNo", std::to_string(request.machineNo),
                                   "-CommKey", std::to_string(request.commKey)};
  if (!payloadFile.empty()) {
    args.push_back("-PayloadFile");
    args.push_back(payloadFile);
  }
  if (!resultFile.empty()) {
    args.push_back("-ResultFile");
    args.push_back(resultFile);
  }
  return args;
}

// Splits on '\n', trims each line and keeps the non-empty ones. The length check comes before
// trimming, and scanning stops at the first line longer than kMaxAnswerLineBytes, so that line and
// every line after it are ignored. The kept lines are then tried from last to first.
std::optional<nlohmann::json> lastJsonObjectLine(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() > kMaxAnswerLineBytes) break;
    line = trimmed(line);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->front() != '{') continue;  // cheap pre-check: only an object can qualify
    // An answer nested beyond the limit is no answer (the job fails, not the service), and no
    // earlier line stands in for it.
    bool beyondLimits = false;
    nlohmann::json value = parseJsonWithin(validUtf8(*line), kMaxAnswerLineBytes, kMaxJsonDepth, &beyondLimits);
    if (beyondLimits) return std::nullopt;
    // A value that is not a non-empty object is skipped, and the line before it is tried.
    if (value.is_object() && !value.empty()) return value;
  }
  return std::nullopt;
}

// Accepts boolean true, the string "true" in any ASCII case, or a non-zero integer. Missing,
// float, null and strings such as "1" or "yes" all give false. The unsigned test comes first
// because nlohmann's is_number_integer is also true for unsigned values.
bool okIsTrue(const nlohmann::json& answer) {
  auto ok = answer.find("ok");
  if (ok == answer.end()) return false;
  if (ok->is_boolean()) return ok->get<bool>();
  if (ok->is_string()) return equalsIgnoringAsciiCase(ok->get_ref<const std::string&>(), "true");
  if (ok->is_number_unsigned()) return ok->get<std::uint64_t>() != 0;
  if (ok->is_number_integer()) return ok->get<std::int64_t>() != 0;
  return false;
}

// A string error is used as it is. Any other non-null value is dumped as compact JSON with invalid
// UTF-8 replaced. A missing or null error, or an empty string, gives "connect_failed".
std::string failureText(const nlohmann::json& answer) {
  std::string text;
  auto error = answer.find("error");
  if (error != answer.end() && !error->is_null()) {
    text = error->is_string() ? error->get<std::string>()
                              : error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text.empty() ? "connect_failed" : text;
}

// A timeout wins over any output. Otherwise the non-blank result file text is used, else console
// output. With no answer line, a process that exits 3 silently gives "ZK_SDK_NO_VALID_RESPONSE:
// exit status 3", while one that exits 0 gives "ZK_INVALID_RESPONSE".
BridgeOutcome readBridgeOutcome(const std::optional<std::string>& resultFileText, const ProcessOutcome& process) {
  if (process.timedOut) return {false, "ZK_SDK_TIMEOUT", nullptr};
  std::string_view text = process.output;
  // The view points into resultFileText or process.output, both of which outlive this function's
  // use of it.
  if (resultFileText && !trimmed(*resultFileText).empty()) text = *resultFileText;
  std::optional<nlohmann::json> answer = lastJsonObjectLine(text);
  if (!answer) {
    std::string processFailure;
    if (!process.started) {
      processFailure = process.startError.empty() ? "the process could not be started" : process.startError;
    } else if (process.exitStatus != 0) {
      processFailure = "exit status " + std::to_string(process.exitStatus);
    }
    if (processFailure.empty()) return {false, "ZK_INVALID_RESPONSE", nullptr};
    return {false, "ZK_SDK_NO_VALID_RESPONSE: " + processFailure, nullptr};
  }
  if (okIsTrue(*answer)) return {true, "", std::move(*answer)};
  // A failing answer is returned as well, so its other fields stay available next to the failure
  // text.
  return {false, failureText(*answer), std::move(*answer)};
}

// Allows only up to 253 letters, digits, '.', '-', ':' and '_', and no leading '-', so the value
// passed after -Ip can never begin like a switch. An empty address gets its own message.
std::string addressProblem(std::string_view ip) {
  if (ip.empty()) return "the terminal's address is empty";
  if (ip.size() > 253 || ip.front() == '-') return "the terminal's address is not a network address";
  for (char c : ip) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '_';
    if (!allowed) return "the terminal's address is not a network address";
  }
  return {};
}

BridgeRunner::BridgeRunner(BridgeFolders folders, ProcessLauncher& launcher, std::size_t maxResultBytes)
    : folders_(std::move(folders)), launcher_(launcher), maxResultBytes_(maxResultBytes) {}

// Removes regular files named with the prefix, at least one more character, and ".json". Both
// payload and result files match. It returns how many were removed; an error opening or walking
// the folder ends the sweep silently.
int removeLeftoverBridgeFiles(const std::string& temporaryFolder) {
  int removed = 0;
  std::error_code error;
  const std::string prefix = kBridgeFilePrefix;
  for (std::filesystem::directory_iterator entry(std::filesystem::u8path(temporaryFolder), error), end;
       !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().u8string();
    if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    std::error_code ignored;
    if (entry->is_regular_file(ignored) && std::filesystem::remove(entry->path(), ignored)) ++removed;
  }
  return removed;
}

BridgeOutcome BridgeRunner::run(const BridgeRequest& request) {
  auto exists = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), ignored);
  };
  const bool device = request.script == BridgeScript::Device;
  std::string script =
      (std::filesystem::u8path(folders_.adapters) / (device ? product::kDeviceBridge : product::kWipeBridge)).u8string();
  // These checks come before any process starts: the script file first, then the address.
  if (!exists(script)) return {false, "ZK_BRIDGE_MISSING", nullptr};
  if (std::string problem = addressProblem(request.ip); !problem.empty()) return {false, problem, nullptr};

  std::string program = folders_.powerShellOverride.empty() ? powerShellPath(folders_.windowsFolder, exists)
                                                            : folders_.powerShellOverride;
  // The wipe script gets neither a payload nor a result file, so its answer comes only from
  // console output.
  if (!device) {
    ProcessOutcome process = launcher_.runHidden(program, bridgeArguments(script, request, "", ""), request.timeLimit);
    return readBridgeOutcome(std::nullopt, process);
  }
  try {
    // The payload file is made only when the request has a payload; otherwise no -PayloadFile is
    // passed.
    std::optional<TemporaryFile> payload;
    if (request.payload) {
      payload.emplace(folders_.temporaryFolder, kBridgeFilePrefix,
                      request.payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The result file is created empty and owner-only before its path is handed to the script.
    TemporaryFile result(folders_.temporaryFolder, std::string(kBridgeFilePrefix) + "result_", "");
    ProcessOutcome process = launcher_.runHidden(
        program, bridgeArguments(script, request, payload ? payload->text() : "", result.text()), request.timeLimit);
    // The size is checked before reading, so an oversized answer is never loaded. The message
    // divides by 1 MiB and truncates, so a limit under 1 MiB reads "0 MB".
    if (result.size() > maxResultBytes_) {
      return {false, "ZK_RESULT_TOO_LARGE: the bridge's answer is larger than " +
                         std::to_string(maxResultBytes_ / (1024 * 1024)) + " MB and was not read",
              nullptr};
    }
    // If read() fails or the file is blank, readBridgeOutcome falls back to console output. Both
    // files are removed by their destructors as run returns.
    return readBridgeOutcome(result.read(), process);
  } catch (const std::exception& error) {  // a temporary file could not be made
    // The message of the std::system_error thrown by TemporaryFile becomes the failure text, for
    // example "cannot create <path>: <reason>".
    return {false, error.what(), nullptr};
  }
}

}  // namespace zunta::app
