/*
 * Converts between UTF-8 and Windows UTF-16 and turns Windows error codes into readable text.
 * operationError builds on systemMessage, which gets the system's text through formatMessage,
 * trims it and converts it with narrow.
 */
#include "wide_text.h"

#include <windows.h>

#include "text.h"

namespace zunta::win32 {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call, with no buffer, returns the byte count. The second call fills a string of that
  // size. A failed count leaves the result empty.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  }
  return result;
}

std::optional<std::wstring> wide(std::string_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
  std::optional<std::u16string> converted = ::zunta::w(text);
  if (!converted) return std::nullopt;
  return std::wstring(converted->begin(), converted->end());
}

namespace {

std::wstring formatMessage(DWORD errorCode, DWORD language) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so it must be released with LocalFree even when no text came
  // back.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, errorCode, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer) message.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  return message;
}

}  // namespace

std::string systemMessage(unsigned long errorCode) {
  std::wstring message = formatMessage(errorCode, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Falls back to the system's default language when there is no English text for the code.
  if (message.empty()) message = formatMessage(errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
  if (message.empty()) return "error " + std::to_string(errorCode);
  return narrow(message);
}

std::string operationError(std::string_view operation, std::string_view subject,
                           unsigned long errorCode) {
  std::string text(operation);
  text += ' ';
  text += subject;
  text += ": ";
  text += systemMessage(errorCode);
  return text;
}

}  // namespace zunta::win32
