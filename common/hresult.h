// COM result codes: the failure test and the text form used in error messages.
#pragma once

#include <cstdint>
#include <string>

namespace zunta {

// True when the low 32 bits of `hr`, read as a signed number, are below zero (FAILED);
// S_FALSE and other non-negative codes count as success.
bool hresultFailed(int64_t hr);

// "0x" and eight upper-case hexadecimal digits of the low 32 bits.
std::string hresultText(int64_t hr);

}  // namespace zunta
