/*
 * Decodes UTF-8 into code points, re-encodes them as UTF-16 for Windows calls, and compares texts
 * without regard to case by folding each code point through a sorted table. decodeOne checks a
 * single sequence. decode walks the text with it and chooses how invalid bytes appear, and each
 * public function picks the mode it needs.
 */
#include "text.h"

#include <algorithm>

#include "case_fold_table.h"

namespace zunta {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at `i` and its code point, or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // The lead byte fixes the length, the payload bits and the smallest value that length may
  // encode: C3 A9 gives length 2 and value 0x03, then (0x03 << 6) | 0x29 = U+00E9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms such as C0 80, which decodes to 0, below the minimum 0x80, as well as
  // surrogates and values past U+10FFFF.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

// Invalid bytes become U+FFFD, or, for comparisons, a value beyond Unicode that keeps the byte,
// so that two texts differing only in their invalid bytes never compare equal.
std::u32string decode(std::string_view text, bool keepInvalidBytes) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = decodeOne(text, i, codePoint);
    if (length == 0) {
      // A byte such as 0xFF becomes 0x1100FF, outside Unicode. Only that one byte is skipped, so
      // decoding resumes at the next byte.
      out.push_back(keepInvalidBytes ? 0x110000 + static_cast<unsigned char>(text[i]) : kReplacement);
      ++i;
    } else {
      out.push_back(codePoint);
      i += length;
    }
  }
  return out;
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) { return decode(text, false); }

std::optional<std::u16string> w(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string out;
  out.reserve(text.size());
  for (char32_t codePoint : decodeUtf8(text)) {
    // U+1F600 becomes 0xF600 after the subtraction, which gives the pair 0xD83D, 0xDE00.
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(codePoint));
    }
  }
  return out;
}

char32_t simpleCaseFold(char32_t codePoint) {
  using detail::kCaseFoldTable;
  const auto* end = kCaseFoldTable + detail::kCaseFoldTableSize;
  // lower_bound needs the table sorted ascending by from. A code point missing from the table
  // folds to itself.
  const auto* found = std::lower_bound(
      kCaseFoldTable, end, codePoint,
      [](const detail::CaseFoldPair& pair, char32_t value) { return pair.from < value; });
  return (found != end && found->from == codePoint) ? found->to : codePoint;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const std::u32string left = decode(a, true);
  const std::u32string right = decode(b, true);
  // Lengths are compared first, since simpleCaseFold maps each code point to exactly one.
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char32_t x, char32_t y) {
           return x == y || simpleCaseFold(x) == simpleCaseFold(y);
         });
}

}  // namespace zunta
