// The text forms of dates: what toString and its relatives print, and what
// the Date constructor and Date.parse read back.
#pragma once

#include <string>
#include <string_view>

namespace orrin::js {

class DateLocalTime;

enum class DateTextForm {
    Full,        // "Tue Mar 01 2022 12:00:00 GMT+0100 (CET)"  (toString)
    DateOnly,    // "Tue Mar 01 2022"                          (toDateString)
    TimeOnly,    // "12:00:00 GMT+0100 (CET)"                  (toTimeString)
    LocaleFull,  // "2022-03-01 12:00:00"                      (toLocaleString)
    LocaleDate,  // "2022-03-01"                               (toLocaleDateString)
    LocaleTime,  // "12:00:00"                                 (toLocaleTimeString)
    Utc,         // "Tue, 01 Mar 2022 11:00:00 GMT"            (toUTCString)
};

// "Invalid Date" for a NaN time value.
std::u16string formatDate(double t, DateTextForm form, DateLocalTime& zone);

// The time value of `text`, or NaN. Reads every form formatDate writes, ISO
// 8601 dates and date-times ("2022-03-01", "2022-03-01T12:00:00.250Z",
// "+012345-01-01", offsets "+01:00"), and the common "Mar 1, 2022 12:00 PM"
// and "3/1/2022" styles. A date without a time or zone is UTC when written
// the ISO way and local otherwise; a date-time without a zone is local.
double parseDate(std::u16string_view text, DateLocalTime& zone);

}  // namespace orrin::js
