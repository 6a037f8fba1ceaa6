/*
 * Implements the calendar arithmetic for Date time values. Splitting goes from a time value to a
 * day number (dayNumber) and milliseconds into that day (msInDay), and then to a civil date
 * through civilFromDays. Composing goes the other way: makeDay turns a year, a normalized month
 * and a date into a day through daysFromCivil, makeTime builds the clock part, and makeDate joins
 * the two. Whole-millisecond values take exact int64 paths, and other finite values fall back to
 * floating point. replaceFields and timeFromComponents both fill a seven-entry field array and
 * compose it the same way, so overflowing fields are carried alike for setters and the
 * constructor; only timeClip clips.
 */
#include "script/javascript/DateMath.h"

#include <algorithm>
#include <cmath>

namespace orrin::js::date {

namespace {

// Day numbers are kept well inside int64 even for absurd inputs; anything
// this far out is an invalid time value anyway.
constexpr double kMaxDayNumber = 1e12;
constexpr int64_t kMsPerDayInt = 86400000;

// Whole milliseconds that int64 arithmetic can split exactly; every valid
// time value (and local time) is one, so the common case needs no floating
// point division.
bool isWholeTime(double t) {
    // The fabs test runs first, so the int64 cast only happens on values it can represent, and NaN
    // fails there. Allowing twice kMaxTime lets local times just past the valid range still take
    // the exact path.
    return std::fabs(t) <= 2 * kMaxTime && t == double(int64_t(t));
}

int64_t dayNumber(double t) {
    if (isWholeTime(t)) {
        int64_t ms = int64_t(t);
        int64_t days = ms / kMsPerDayInt;
        // C++ division truncates toward zero, so negative times need one day less: t = -1 gives
        // days 0 and remainder -1, hence day -1.
        return ms % kMsPerDayInt < 0 ? days - 1 : days;
    }
    // Fractional or huge values land here. NaN yields day 0, and infinities are clamped to ±1e12
    // so the cast to int64 stays defined.
    double d = std::floor(t / kMsPerDay);
    if (std::isnan(d)) return 0;
    return int64_t(std::clamp(d, -kMaxDayNumber, kMaxDayNumber));
}

// Milliseconds into the day, 0..86399999, for any finite t.
int64_t msInDay(double t) {
    if (isWholeTime(t)) {
        int64_t ms = int64_t(t) % kMsPerDayInt;
        // The remainder keeps the dividend's sign, so it is shifted up: t = -1 gives -1 + 86400000
        // = 86399999.
        return ms < 0 ? ms + kMsPerDayInt : ms;
    }
    // Non-finite input yields 0. For a fractional finite t, the int64 cast drops the fraction of
    // the millisecond.
    if (!std::isfinite(t)) return 0;
    double ms = std::fmod(t, kMsPerDay);
    if (ms < 0) ms += kMsPerDay;
    return int64_t(ms);
}

// Days from 1970-01-01 to year-month-day (month 1..12) in the proleptic
// Gregorian calendar, counting in 400-year eras so that no loop depends on the
// distance from 1970.
int64_t daysFromCivil(int64_t year, int month, int dayOfMonth) {
    // January and February count as months 11 and 12 of the previous year, so a leap day falls at
    // the end of its year. For 2000-03-01: era 5, yearOfEra 0, dayOfYear 0, giving 730485 - 719468
    // = 11017, which is 10957 for 2000-01-01 plus 60.
    year -= month <= 2;
    // Floor division, so negative years fall into the era before zero.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 gives the first day of each March-based month within the year: March 0,
    // April 31, May 61, and so on.
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + dayOfMonth - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, which makes 1970-01-01 day 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

CivilDate civilFromDays(int64_t days) {
    days += 719468;
    // Floor division by the era length of 146097 days, so days before 0000-03-01 map to negative
    // eras.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Subtracting the leap days already passed in the era lets one division by 365 give the year
    // within the era, 0..399.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    int dayOfMonth = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // Months 1 and 2 came from the next civil year, because the year here began in March.
    return {yearOfEra + era * 400 + (month <= 2), month, dayOfMonth};
}

// Truncation of a finite number; beyond 2^52 every double is whole already.
// (A cast instead of std::trunc: this sits on every Date call.)
double toInteger(double x) {
    return std::fabs(x) < 4503599627370496.0 ? double(int64_t(x)) : x;
}

// Floor division for any sign of a: -1 / 12 gives 0 - 1 = -1, and 13 / 12 gives 1.
int64_t floorDivide(int64_t a, int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

}  // namespace

double day(double t) {
    // Unlike dayNumber, this stays in floating point without clamping, so NaN stays NaN.
    return std::floor(t / kMsPerDay);
}

double timeWithinDay(double t) {
    double ms = std::fmod(t, kMsPerDay);
    return ms < 0 ? ms + kMsPerDay : ms;
}

double daysInYear(double year) {
    // Gregorian rule: 2023 gives 365, 1900 gives 365 and 2000 gives 366.
    if (std::fmod(year, 4) != 0) return 365;
    if (std::fmod(year, 100) != 0) return 366;
    if (std::fmod(year, 400) != 0) return 365;
    return 366;
}

double dayFromYear(double year) {
    // Counts the leap days between 1970 and the start of the year. For 1971 every floor term is 0,
    // giving 365; for 1973 the first floor term adds 1 for 1972, giving 1096.
    return 365 * (year - 1970) + std::floor((year - 1969) / 4) - std::floor((year - 1901) / 100) +
           std::floor((year - 1601) / 400);
}

double timeFromYear(double year) {
    return kMsPerDay * dayFromYear(year);
}

double yearFromTime(double t) {
    // Takes the year from the civil conversion rather than searching with dayFromYear.
    return double(civilFromDays(dayNumber(t)).year);
}

bool inLeapYear(double t) {
    return daysInYear(yearFromTime(t)) == 366;
}

int monthFromTime(double t) {
    return civilFromDays(dayNumber(t)).month - 1;
}

int dateFromTime(double t) {
    return civilFromDays(dayNumber(t)).day;
}

int weekDay(double t) {
    // Day 0 (1970-01-01) was a Thursday, hence the +4. A negative remainder is lifted into 0..6:
    // day -5 gives -1, which becomes 6, Saturday.
    int64_t w = (dayNumber(t) + 4) % 7;
    return int(w < 0 ? w + 7 : w);
}

int hourFromTime(double t) {
    return int(msInDay(t) / 3600000);
}
int minFromTime(double t) {
    return int(msInDay(t) / 60000 % 60);
}
int secFromTime(double t) {
    return int(msInDay(t) / 1000 % 60);
}
int msFromTime(double t) {
    return int(msInDay(t) % 1000);
}

double makeTime(double hour, double min, double sec, double ms) {
    // Each field is truncated on its own before scaling, so 1.5 hours counts as 1 hour, not 90
    // minutes.
    if (!std::isfinite(hour) || !std::isfinite(min) || !std::isfinite(sec) || !std::isfinite(ms)) return NAN;
    return toInteger(hour) * kMsPerHour + toInteger(min) * kMsPerMinute + toInteger(sec) * kMsPerSecond +
           toInteger(ms);
}

double makeDay(double year, double month, double date) {
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return NAN;
    // Years this far out are beyond every valid time value; refuse them before
    // they reach integer arithmetic.
    if (std::fabs(year) > 1e6 || std::fabs(month) > 1e8) return NAN;
    // Month and year are truncated. floorDivide carries whole years out of the month: month 13
    // becomes year + 1, month 1; month -1 becomes year - 1, month 11.
    int64_t m = int64_t(month);
    int64_t ym = int64_t(year) + floorDivide(m, 12);
    int mn = int(m - floorDivide(m, 12) * 12);
    // The year is checked again after carrying, because a month up to 1e8 can move it by about 8.3
    // million years.
    if (ym > 1000000 || ym < -1000000) return NAN;
    // The date is added to the first of the month, so date 0 is the last day of the month before
    // and large dates run on into later months.
    return double(daysFromCivil(ym, mn + 1, 1)) + toInteger(date) - 1;
}

double makeDate(double day, double time) {
    if (!std::isfinite(day) || !std::isfinite(time)) return NAN;
    // Not clipped; out-of-range results are left for timeClip.
    return day * kMsPerDay + time;
}

double timeClip(double t) {
    if (!std::isfinite(t) || std::fabs(t) > kMaxTime) return NAN;
    return toInteger(t) + 0.0;  // + 0.0 turns -0 into +0
}

DateFields splitTime(double t) {
    int64_t days = dayNumber(t);
    CivilDate civil = civilFromDays(days);
    int64_t ms = msInDay(t);
    DateFields fields;
    fields.year = double(civil.year);
    fields.month = civil.month - 1;
    fields.date = civil.day;
    // Same Thursday-based weekday rule as weekDay.
    int64_t w = (days + 4) % 7;
    fields.weekDay = int(w < 0 ? w + 7 : w);
    fields.hours = int(ms / 3600000);
    fields.minutes = int(ms / 60000 % 60);
    fields.seconds = int(ms / 1000 % 60);
    fields.milliseconds = int(ms % 1000);
    return fields;
}

double replaceFields(double t, Field first, const double* values, int count) {
    if (!std::isfinite(t)) return NAN;
    DateFields f = splitTime(t);
    double all[7] = {f.year,
                     double(f.month),
                     double(f.date),
                     double(f.hours),
                     double(f.minutes),
                     double(f.seconds),
                     double(f.milliseconds)};
    // The Field enumerators follow the array's order, Year through Millisecond, so a Field's value
    // is its index in all.
    int start = int(first);
    // Values past the Millisecond slot are ignored. Out-of-range values are carried by makeDay and
    // makeTime, so 1500 ms adds a second, and NaN makes the result NaN.
    for (int i = 0; i < count && start + i < 7; ++i) all[start + i] = values[i];
    return makeDate(makeDay(all[0], all[1], all[2]), makeTime(all[3], all[4], all[5], all[6]));
}

double timeFromComponents(const double* values, int count) {
    // The year defaults to NaN, so with no fields the result is NaN; the date defaults to 1 and
    // every clock field to 0.
    double all[7] = {NAN, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < count && i < 7; ++i) all[i] = values[i];
    if (!std::isnan(all[0])) {
        double year = toInteger(all[0]);
        // The year is tested after truncation, so 99.5 becomes 1999 while 100 stays year 100; NaN
        // skips the mapping.
        if (year >= 0 && year <= 99) all[0] = 1900 + year;
    }
    return makeDate(makeDay(all[0], all[1], all[2]), makeTime(all[3], all[4], all[5], all[6]));
}

}  // namespace orrin::js::date
