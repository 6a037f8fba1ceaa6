#include "script/javascript/DateLocalTime.h"

#include "script/javascript/DateMath.h"

#include <cmath>
#include <ctime>

namespace orrin::js {

namespace {

bool breakDownLocal(int64_t second, std::tm& fields) {
    std::time_t time = std::time_t(second);
    return localtime_r(&time, &fields) != nullptr;
}

int64_t secondOf(double ms) {
    return int64_t(std::floor(ms / 1000));
}

}  // namespace

DateLocalTime::DateLocalTime() {
    // localtime_r need not consult TZ itself; read it now so a context made
    // after TZ changed sees the new zone.
    tzset();
}

int32_t DateLocalTime::offsetSecondsAt(int64_t second) {
    for (const Lookup& lookup : recent_) {
        if (lookup.second == second) return lookup.offsetSeconds;
    }
    std::tm fields{};
    int32_t offset = breakDownLocal(second, fields) ? int32_t(fields.tm_gmtoff) : 0;
    recent_[next_] = {second, offset};
    next_ ^= 1;
    return offset;
}

double DateLocalTime::offsetAt(double utc) {
    if (!std::isfinite(utc)) return 0;
    return double(offsetSecondsAt(secondOf(utc))) * 1000;
}

double DateLocalTime::toUtc(double local) {
    if (!std::isfinite(local)) return local;
    // The offsets a day either side are the ones that can apply; a local
    // time is valid under an offset when converting back reproduces it.
    double before = offsetAt(local - date::kMsPerDay);
    double after = offsetAt(local + date::kMsPerDay);
    if (before == after) return local - before;
    double early = local - std::max(before, after);
    double late = local - std::min(before, after);
    if (offsetAt(early) == std::max(before, after)) return early;
    if (offsetAt(late) == std::min(before, after)) return late;
    return local - before;
}

std::string DateLocalTime::zoneName(double utc) {
    std::tm fields{};
    if (!std::isfinite(utc) || !breakDownLocal(secondOf(utc), fields) || !fields.tm_zone) return "UTC";
    return fields.tm_zone;
}

}  // namespace orrin::js
