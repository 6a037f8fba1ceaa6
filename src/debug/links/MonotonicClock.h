/*
 * Millisecond readings from the steady clock, used only to measure elapsed time.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace orrin {

inline int64_t monotonicMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace orrin
