/*
 * Parses a number as a user types it: when sizeSuffix is set, a trailing K or M sets a multiplier
 * of 1024 or 1048576; a 0x or leading 0 prefix picks base 16 or 8; and std::from_chars must
 * consume all the remaining text.
 */
#include "debug/target/TargetNumbers.h"

#include <charconv>

namespace orrin {

std::optional<uint64_t> parseTargetNumber(std::string_view text, uint64_t max, bool sizeSuffix) {
    uint64_t multiplier = 1;
    if (sizeSuffix && !text.empty()) {
        char last = text.back();
        if (last == 'K' || last == 'k') multiplier = 1024;
        if (last == 'M' || last == 'm') multiplier = 1024 * 1024;
        if (multiplier != 1) text.remove_suffix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Comparing with max / multiplier rejects a value before the product can overflow: with max
    // 4095 and "4K", 4 > 4095 / 1024 = 3, so the result is nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max / multiplier)
        return std::nullopt;
    return value * multiplier;
}

}  // namespace orrin
