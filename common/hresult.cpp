/*
 * Tests and prints COM result codes by their low 32 bits only, ignoring any wider bits.
 */
#include "hresult.h"

#include <cstdio>

namespace zunta {

bool hresultFailed(int64_t hr) {
  return static_cast<int32_t>(static_cast<uint32_t>(hr)) < 0;
}

std::string hresultText(int64_t hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return text;
}

}  // namespace zunta
