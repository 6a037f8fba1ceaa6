/*
 * Implements the two bounds checks; each returns quietly or throws an HException whose text states
 * the offending numbers.
 */
#include "script/hosts/HostLimits.h"

#include "base/HException.h"

namespace orrin::hosts {

void checkRange(const char* what, uint64_t offset, uint64_t length, uint64_t size) {
    // Testing offset first and then comparing length with size - offset avoids the overflow offset
    // + length could cause; offset 1, length 0, size 0 fails because 1 > 0, while offset 0, length
    // 0 passes.
    if (offset <= size && length <= size - offset) return;
    throw HException(std::string(what) + ": " + std::to_string(length) + " bytes at offset " +
                     std::to_string(offset) + " reach past the end of the data (" + std::to_string(size) +
                     " bytes)");
}

void checkImageSize(const char* what, uint64_t length) {
    if (length <= kMaxByteImageSize) return;
    throw HException(std::string(what) + ": " + std::to_string(length) + " bytes exceed the limit of " +
                     std::to_string(kMaxByteImageSize) + " bytes");
}

}  // namespace orrin::hosts
