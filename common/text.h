// Text conversions for the wide-character Windows calls and case-insensitive path comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zunta {

// The error text of a conversion that `w` refuses.
inline constexpr const char* kTextHoldsNul = "text holds a NUL character";

// Code points of a UTF-8 text; each byte that does not start a valid sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view text);

// UTF-16 copy of a UTF-8 text, ready to be passed NUL-terminated (u16string::c_str()).
// Refused (empty optional) when the text holds a NUL, so that a cut text never reaches a call.
std::optional<std::u16string> w(std::string_view text);

// Simple Unicode case folding of one code point.
char32_t simpleCaseFold(char32_t codePoint);

// True when both texts are equal after simple case folding of every code point.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zunta
