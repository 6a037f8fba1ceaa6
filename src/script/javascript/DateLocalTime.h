// Local time for the Date built-in, from the C library's time-zone data: the
// zone is whatever TZ (or the system default) names when the object is made,
// and the offset, daylight saving included, is looked up per instant so that
// dates on either side of a transition come out right.
#pragma once

#include <cstdint>
#include <string>

namespace orrin::js {

class DateLocalTime {
public:
    DateLocalTime();

    // Milliseconds to add to the UTC time value `utc` to get local time.
    double offsetAt(double utc);
    double toLocal(double utc) { return utc + offsetAt(utc); }
    // The UTC time value of local time `local`. A local time that occurs
    // twice (clocks going back) means the earlier instant; one that does not
    // occur (clocks going forward) is read with the offset in force before
    // the change, so it lands after it.
    double toUtc(double local);
    // The zone's abbreviation at `utc` ("CET", "UTC", "+03").
    std::string zoneName(double utc);

private:
    struct Lookup {
        int64_t second = INT64_MIN;
        int32_t offsetSeconds = 0;
    };
    int32_t offsetSecondsAt(int64_t second);

    // The last two lookups: a Date's getters ask about the same instant one
    // after another, and building a local date asks about two.
    Lookup recent_[2];
    int next_ = 0;
};

}  // namespace orrin::js
