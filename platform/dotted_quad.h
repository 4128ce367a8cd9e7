// IPv4 addresses written as four decimal groups ("192.0.2.1"): the one parser behind the
// agent's settings, the test tools and the console's and logger's address checks.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Whether a group may start with 0 ("010" is ten). The agent and its tools have always
// taken such groups; the console and the logger reject them.
enum class LeadingZeros { Allowed, Rejected };

// Digits and points only, 1 to 3 digits per group, exactly four groups.
[[nodiscard]] bool IsDottedQuad(std::string_view text);
// A dotted quad whose groups are at most 255, as a host-order address; false (out
// unchanged) for anything else.
[[nodiscard]] bool ParseDottedQuad(std::string_view text, uint32_t* out,
                                   LeadingZeros leading_zeros = LeadingZeros::Allowed);

}  // namespace platform
