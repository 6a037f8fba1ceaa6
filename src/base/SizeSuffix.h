// The K, M and G suffixes of byte counts given on command lines ("16M").
#pragma once

#include <string_view>

namespace orrin {

// Removes a K, M or G suffix (either case) from `text` and returns the
// shift it stands for (10, 20 or 30); 0, with `text` untouched, when there
// is none.
inline unsigned takeSizeSuffix(std::string_view& text) {
    if (text.empty()) return 0;
    unsigned shift = 0;
    switch (text.back()) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            return 0;
    }
    text.remove_suffix(1);
    return shift;
}

}  // namespace orrin
