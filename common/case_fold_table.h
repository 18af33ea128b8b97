// Simple Unicode case folding as a table sorted by code point (generated; see the .cpp).
#pragma once

#include <cstddef>

namespace zunta::detail {

struct CaseFoldPair {
  char32_t from;
  char32_t to;
};

extern const CaseFoldPair kCaseFoldTable[];
extern const std::size_t kCaseFoldTableSize;

}  // namespace zunta::detail
