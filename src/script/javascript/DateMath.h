// Time values of the Date built-in: milliseconds since 1970-01-01 UTC in a
// double, and the calendar arithmetic that splits them into fields and puts
// fields back together (proleptic Gregorian calendar, no leap seconds).
#pragma once

#include <cstdint>

namespace orrin::js::date {

constexpr double kMsPerSecond = 1000;
constexpr double kMsPerMinute = 60000;
constexpr double kMsPerHour = 3600000;
constexpr double kMsPerDay = 86400000;
// Time values beyond this many milliseconds either side of 1970 are invalid.
constexpr double kMaxTime = 8.64e15;

double day(double t);
double timeWithinDay(double t);
double daysInYear(double year);
double dayFromYear(double year);
double timeFromYear(double year);
double yearFromTime(double t);
bool inLeapYear(double t);
int monthFromTime(double t);  // 0..11
int dateFromTime(double t);   // 1..31
int weekDay(double t);        // 0 = Sunday
int hourFromTime(double t);
int minFromTime(double t);
int secFromTime(double t);
int msFromTime(double t);

// Compose from numbers that may be fractional, out of range or not finite
// (NaN results), as the Date constructor and setters receive them.
double makeTime(double hour, double min, double sec, double ms);
double makeDay(double year, double month, double date);
double makeDate(double day, double time);
double timeClip(double t);

// All fields of a finite time value at once (one calendar conversion).
struct DateFields {
    double year = 0;
    int month = 0;  // 0..11
    int date = 1;   // 1..31
    int weekDay = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
};
DateFields splitTime(double t);

// The field order of the setters: setFullYear sets from Year, setMonth from
// Month, ..., setMilliseconds from Millisecond.
enum class Field { Year, Month, Date, Hours, Minutes, Seconds, Millisecond };

// `t` with `count` consecutive fields starting at `first` replaced by
// `values`, recombined with makeDay/makeTime/makeDate (not clipped). This is
// every set* method once the time is in the right zone.
double replaceFields(double t, Field first, const double* values, int count);

// Year, month (0-based), date, hours, minutes, seconds, milliseconds as the
// Date constructor and Date.UTC take them: years 0..99 mean 1900..1999.
// `count` (2..7) fields are given; missing ones default to 1 for the date
// and 0 otherwise. The result is not clipped.
double timeFromComponents(const double* values, int count);

}  // namespace orrin::js::date
