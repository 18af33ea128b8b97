// Conversions between the UTF-8 texts of the platform seam and the UTF-16 of Windows calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zunta::win32 {

// UTF-8 from UTF-16 as Windows hands it out; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// UTF-16 for a Windows call through the portable `w`: empty optional when the text holds a NUL.
std::optional<std::wstring> wide(std::string_view text);

// The system's message for an error code: English where the system has it, without the
// trailing line break; "error <code>" when the system has no text for it.
std::string systemMessage(unsigned long errorCode);

// "<operation> <subject>: <system message>", the form of every file and folder error.
std::string operationError(std::string_view operation, std::string_view subject,
                           unsigned long errorCode);

}  // namespace zunta::win32
