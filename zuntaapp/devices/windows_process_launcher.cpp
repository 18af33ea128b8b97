#include "devices/windows_process_launcher.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "command_line.h"
#include "text.h"

namespace zunta::app {
namespace {

constexpr std::size_t kMaxCapturedBytes = kMaxBridgeOutputBytes;

// Inheritable handles exist only inside this lock, so concurrent runs never inherit each
// other's pipes (a pipe held by a stranger would never report its end).
std::mutex inheritableHandles;

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr, nullptr);
  }
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "system error " + std::to_string(code) : text;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// Every bridge runs in this job; its handle is never closed and never inherited, so the system
// closes it when the application ends in any way (also a forced end), and the job then kills
// every bridge and whatever a bridge started.
HANDLE bridgeJob() {
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (!created) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return created;
  }();
  return job;
}

void drain(HANDLE pipe, std::string& output) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char chunk[65536];
    DWORD read = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &read, nullptr) || read == 0) return;
    if (output.size() < kMaxCapturedBytes) output.append(chunk, std::min<std::size_t>(read, kMaxCapturedBytes - output.size()));
  }
}

}  // namespace

ProcessOutcome WindowsProcessLauncher::runHidden(const std::string& program, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) {
  ProcessOutcome outcome;
  std::optional<std::u16string> commandLine = w(buildCommandLine(program, args));
  if (!commandLine) {
    outcome.startError = kTextHoldsNul;
    return outcome;
  }
  std::wstring mutableLine(commandLine->begin(), commandLine->end());

  Handle readEnd, process;
  {
    std::lock_guard<std::mutex> lock(inheritableHandles);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) {
      outcome.startError = systemMessage(GetLastError());
      return outcome;
    }
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nullInput(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    // Only these two handles reach the bridge, whatever else is inheritable in the process
    // (a listening socket held by a bridge would keep the port taken after a forced end).
    HANDLE inherited[] = {nullInput.get(), writeEnd.get()};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
      outcome.startError = systemMessage(GetLastError());
      return outcome;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so nothing it starts escapes the job.
    BOOL created = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &info);
    DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!created) {
      outcome.startError = systemMessage(createError);
      return outcome;
    }
    if (HANDLE job = bridgeJob()) AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    *process.out() = info.hProcess;
  }
  outcome.started = true;

  // Poll the pipe while waiting, so a full pipe never stalls the child.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    drain(readEnd.get(), outcome.output);
    ULONGLONG now = GetTickCount64();
    DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
    if (WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline || stopping()) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
      outcome.timedOut = true;
      break;
    }
  }
  drain(readEnd.get(), outcome.output);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  outcome.exitStatus = static_cast<int>(exitCode);
  return outcome;
}

std::unique_ptr<ProcessLauncher> makePlatformProcessLauncher() { return std::make_unique<WindowsProcessLauncher>(); }

}  // namespace zunta::app
