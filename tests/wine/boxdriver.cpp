// Message-box driver for the Wine runs: starts a program, answers its message boxes from a
// script and records what each box showed.
//
//   boxdriver.exe [--answers yes,ok,...] [--log FILE] [--timeout-ms N] [--hold FILE] -- PROGRAM [ARG...]
//
// Every box (window class #32770 of another process) is recorded as one JSON line: its title,
// its text (the Static children), the buttons it shows (ok, cancel, yes, no), the answer
// pressed and the times (milliseconds since the driver started) when it was seen and answered.
// Answers are used in order; once they run out, OK is pressed, else Cancel, else No. The
// driver ends when PROGRAM has ended and its last box is gone, or at the time limit (exit 2).
// --hold keeps FILE open without write sharing during the run, as a running program would.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

LARGE_INTEGER startTicks, tickRate;

long long elapsedMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (now.QuadPart - startTicks.QuadPart) * 1000 / tickRate.QuadPart;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The title of a top-level window of another process (read without a message).
std::wstring windowTitle(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, sizeof buffer / sizeof buffer[0]);
  return buffer;
}

std::wstring windowText(HWND window) {
  wchar_t buffer[8192] = {};
  // WM_GETTEXT is marshalled across processes; GetWindowTextW would not read another's control.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                           reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &length)) {
    return {};
  }
  return std::wstring(buffer, wcsnlen(buffer, sizeof buffer / sizeof buffer[0]));
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct Button {
  int id;
  const char* word;
};
const Button kButtons[] = {{IDOK, "ok"}, {IDCANCEL, "cancel"}, {IDYES, "yes"}, {IDNO, "no"}};

struct BoxSearch {
  DWORD ownProcess;
  std::vector<HWND> boxes;
};

BOOL CALLBACK collectBox(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<BoxSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->ownProcess && IsWindowVisible(window) && className(window) == L"#32770") {
    search->boxes.push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK collectStatic(HWND child, LPARAM context) {
  auto* texts = reinterpret_cast<std::vector<std::wstring>*>(context);
  if (_wcsicmp(className(child).c_str(), L"Static") == 0) {
    std::wstring text = windowText(child);
    if (!text.empty()) texts->push_back(text);
  }
  return TRUE;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      backslashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  QueryPerformanceFrequency(&tickRate);
  QueryPerformanceCounter(&startTicks);

  std::vector<std::string> answers;
  std::wstring logPath, holdPath, commandLine;
  long long timeoutMs = 120000;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring option = argv[i];
    if (option == L"--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return 64;
    std::wstring value = argv[++i];
    if (option == L"--answers") answers = split(utf8(value));
    else if (option == L"--log") logPath = value;
    else if (option == L"--timeout-ms") timeoutMs = wcstoll(value.c_str(), nullptr, 10);
    else if (option == L"--hold") holdPath = value;
    else return 64;
  }
  if (i >= argc) return 64;
  for (int k = i; k < argc; ++k) {
    if (k > i) commandLine += L' ';
    commandLine += quoteArgument(argv[k]);
  }

  FILE* log = logPath.empty() ? stdout : _wfopen(logPath.c_str(), L"wb");
  if (!log) return 65;

  HANDLE held = INVALID_HANDLE_VALUE;
  if (!holdPath.empty()) {
    held = CreateFileW(holdPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(log, "{\"event\":\"hold-failed\",\"error\":%lu}\n", GetLastError());
      return 66;
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[i], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(log, "{\"event\":\"start-failed\",\"error\":%lu}\n", GetLastError());
    return 67;
  }
  std::fprintf(log, "{\"event\":\"started\",\"pid\":%lu,\"ms\":%lld}\n", process.dwProcessId,
               elapsedMs());
  std::fflush(log);

  std::set<HWND> answered;
  size_t nextAnswer = 0;
  int exitStatus = 0;
  for (;;) {
    BoxSearch search{GetCurrentProcessId(), {}};
    EnumWindows(collectBox, reinterpret_cast<LPARAM>(&search));
    bool handledOne = false;
    for (HWND box : search.boxes) {
      if (answered.count(box)) continue;
      const long long seenMs = elapsedMs();
      // Give the box a moment to lay out its controls before reading them; on a loaded
      // machine that can take longer, so read again (for at most 3 s) while the text or the
      // buttons are still missing.
      std::wstring text;
      std::vector<const Button*> shown;
      for (int attempt = 0; attempt < 20 && (text.empty() || shown.empty()); ++attempt) {
        Sleep(150);
        if (!IsWindow(box)) break;
        std::vector<std::wstring> texts;
        EnumChildWindows(box, collectStatic, reinterpret_cast<LPARAM>(&texts));
        text.clear();
        for (size_t t = 0; t < texts.size(); ++t) text += (t ? L"\n" : L"") + texts[t];
        shown.clear();
        for (const Button& button : kButtons) {
          HWND control = GetDlgItem(box, button.id);
          if (control && IsWindowVisible(control)) shown.push_back(&button);
        }
      }
      if (!IsWindow(box)) continue;
      std::string wanted = nextAnswer < answers.size() ? answers[nextAnswer] : "";
      ++nextAnswer;
      const Button* press = nullptr;
      for (const Button* button : shown) {
        if (wanted == button->word) press = button;
      }
      if (!press && wanted.empty()) {
        for (const char* fallback : {"ok", "cancel", "no"}) {
          for (const Button* button : shown) {
            if (!press && std::string(fallback) == button->word) press = button;
          }
        }
      }
      DWORD owner = 0;
      GetWindowThreadProcessId(box, &owner);
      std::string buttons;
      for (const Button* button : shown) buttons += (buttons.empty() ? "" : ",") + jsonString(button->word);
      const long long pressedMs = elapsedMs();
      if (press) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(press->id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, press->id)));
      } else {
        PostMessageW(box, WM_CLOSE, 0, 0);
      }
      std::fprintf(log,
                   "{\"title\":%s,\"text\":%s,\"buttons\":[%s],\"wanted\":%s,\"pressed\":%s,"
                   "\"pid\":%lu,\"seen_ms\":%lld,\"pressed_ms\":%lld}\n",
                   jsonString(utf8(windowTitle(box))).c_str(), jsonString(utf8(text)).c_str(),
                   buttons.c_str(), jsonString(wanted).c_str(),
                   jsonString(press ? press->word : "close").c_str(), owner, seenMs, pressedMs);
      std::fflush(log);
      answered.insert(box);
      handledOne = true;
      for (int wait = 0; wait < 200 && IsWindow(box) && IsWindowVisible(box); ++wait) Sleep(25);
      std::fprintf(log, "{\"event\":\"gone\",\"ms\":%lld}\n", elapsedMs());
    }
    if (!handledOne && WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      std::fprintf(log, "{\"event\":\"exit\",\"exit_code\":%lu,\"ms\":%lld}\n", code, elapsedMs());
      break;
    }
    if (elapsedMs() > timeoutMs) {
      std::fprintf(log, "{\"event\":\"timeout\",\"ms\":%lld}\n", elapsedMs());
      exitStatus = 2;
      break;
    }
    Sleep(20);
  }
  std::fflush(log);
  if (log != stdout) std::fclose(log);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exitStatus;
}
