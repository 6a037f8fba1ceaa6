// Numbers as users type them for targets: decimal, 0x hex or 0 octal, the
// whole text; sizes may end in K or M.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orrin {

// nullopt when the text is not such a number or exceeds `max`.
std::optional<uint64_t> parseTargetNumber(std::string_view text, uint64_t max, bool sizeSuffix = false);

}  // namespace orrin
