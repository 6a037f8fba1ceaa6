/*
 * Tests the calendar arithmetic, the zone-aware local time and date text formatting and parsing.
 * utc() composes an unclipped UTC time value from fields with 0-based months, and most
 * expectations are written through it. Each zone-dependent test constructs its DateLocalTime after
 * a ScopedTimeZone, because the zone is read when the object is made.
 */
#include "script/javascript/DateMath.h"

#include "script/javascript/BuiltinTestSupport.h"
#include "script/javascript/DateLocalTime.h"
#include "script/javascript/DateText.h"
#include "script/javascript/Utf16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orrin::js {
namespace {

using namespace date;

// Months are 0-based, the result is not clipped, and any non-finite field makes it NaN.
double utc(double y, double m, double d, double h = 0, double mi = 0, double s = 0, double ms = 0) {
    return makeDate(makeDay(y, m, d), makeTime(h, mi, s, ms));
}

TEST(DateMathTest, CalendarConversionsAgreeWithTheYearFormulaAcrossEras) {
    // Every ~37th day over ±2200 years: splitting and recomposing gives the
    // same day, and the year is the one whose span contains the day.
    for (double d = -800000; d <= 800000; d += 37) {
        // The sweep covers days on both sides of 1970, so the negative-division and floor paths in
        // dayNumber, msInDay and civilFromDays are all exercised.
        double t = d * kMsPerDay + 45296789;  // 12:34:56.789
        DateFields f = splitTime(t);
        ASSERT_EQ(makeDay(f.year, f.month, f.date), d) << d;
        // The start of the split year must not lie after t, and the start of the next year must
        // lie after it.
        ASSERT_LE(timeFromYear(f.year), t);
        ASSERT_GT(timeFromYear(f.year + 1), t);
        ASSERT_EQ(f.year, yearFromTime(t));
        ASSERT_EQ(f.month, monthFromTime(t));
        ASSERT_EQ(f.date, dateFromTime(t));
        ASSERT_EQ(f.weekDay, weekDay(t));
        ASSERT_EQ(f.hours * 3600000 + f.minutes * 60000 + f.seconds * 1000 + f.milliseconds, 45296789);
        ASSERT_EQ(timeWithinDay(t), 45296789);
        // daysInYear must agree with the gap between consecutive year starts.
        ASSERT_EQ(daysInYear(f.year), dayFromYear(f.year + 1) - dayFromYear(f.year));
    }
}

TEST(DateMathTest, KnownDatesAndFieldOverflow) {
    EXPECT_EQ(makeDay(1970, 0, 1), 0);
    // 30 years of 365 days plus the 7 leap days from 1972 to 1996 give 10950 + 7 = 10957.
    EXPECT_EQ(makeDay(2000, 0, 1), 10957);
    EXPECT_EQ(weekDay(0), 4);  // a Thursday
    // Month 13 carries into February of the next year, and month -1 borrows into December of the
    // previous one.
    EXPECT_EQ(makeDay(2021, 13, 1), makeDay(2022, 1, 1));
    EXPECT_EQ(makeDay(2022, -1, 1), makeDay(2021, 11, 1));
    // 2024 is a leap year, so day 0 of March is 29 February.
    EXPECT_EQ(makeDay(2024, 2, 0), makeDay(2024, 1, 29));  // day 0 is the last of the month before
    // Fractional month and date are truncated, not rounded.
    EXPECT_EQ(makeDay(2023, 1.9, 28.7), makeDay(2023, 1, 28));
    EXPECT_TRUE(std::isnan(makeDay(NAN, 0, 1)));
    // 1e300 exceeds the 1e6-year limit in makeDay.
    EXPECT_TRUE(std::isnan(makeDay(1e300, 0, 1)));
    EXPECT_TRUE(std::isnan(makeTime(0, INFINITY, 0, 0)));
    EXPECT_TRUE(inLeapYear(utc(2000, 5, 1)));
    EXPECT_FALSE(inLeapYear(utc(1900, 5, 1)));

    // One millisecond before 1970 is the last millisecond of 1969, which checks the negative
    // remainder handling.
    DateFields f = splitTime(-1);
    EXPECT_EQ(f.year, 1969);
    EXPECT_EQ(f.month, 11);
    EXPECT_EQ(f.date, 31);
    EXPECT_EQ(f.hours * 10000 + f.minutes * 100 + f.seconds, 235959);
    EXPECT_EQ(f.milliseconds, 999);
}

TEST(DateMathTest, TimeClipBounds) {
    // Both bounds are inclusive; one millisecond past is NaN.
    EXPECT_EQ(timeClip(kMaxTime), kMaxTime);
    EXPECT_EQ(timeClip(-kMaxTime), -kMaxTime);
    EXPECT_TRUE(std::isnan(timeClip(kMaxTime + 1)));
    EXPECT_TRUE(std::isnan(timeClip(INFINITY)));
    EXPECT_EQ(timeClip(1.7), 1);
    // timeClip turns -0 into +0.
    EXPECT_FALSE(std::signbit(timeClip(-0.0)));
}

TEST(DateMathTest, SettersReplaceConsecutiveFields) {
    double t = utc(2022, 0, 31, 10, 20, 30, 400);
    double v[] = {32};
    // Date 32 of January carries into 1 February, and the other fields are kept.
    EXPECT_EQ(replaceFields(t, Field::Date, v, 1), utc(2022, 1, 1, 10, 20, 30, 400));
    double monthAndDay[] = {1, 15};
    EXPECT_EQ(replaceFields(t, Field::Month, monthAndDay, 2), utc(2022, 1, 15, 10, 20, 30, 400));
    double clock[] = {1, 2, 3, 4};
    EXPECT_EQ(replaceFields(t, Field::Hours, clock, 4), utc(2022, 0, 31, 1, 2, 3, 4));
    double ms[] = {1500};
    // 1500 ms carries one second into the seconds field.
    EXPECT_EQ(replaceFields(t, Field::Millisecond, ms, 1), utc(2022, 0, 31, 10, 20, 31, 500));
    double nan[] = {NAN};
    EXPECT_TRUE(std::isnan(replaceFields(t, Field::Year, nan, 1)));

    double short2[] = {99, 0};
    // Year 99 maps to 1999, and the missing date defaults to 1.
    EXPECT_EQ(timeFromComponents(short2, 2), utc(1999, 0, 1));
    double full[] = {100, 11, 31, 23, 59, 59, 999};
    // Year 100 is outside 0..99 and is kept as given.
    EXPECT_EQ(timeFromComponents(full, 7), utc(100, 11, 31, 23, 59, 59, 999));
}

TEST(DateLocalTimeTest, OffsetsFollowDaylightSavingAndResolveGapsAndRepeats) {
    ScopedTimeZone berlin("Europe/Berlin");
    DateLocalTime zone;
    // Berlin is 1 hour ahead in winter (CET) and 2 hours in summer (CEST).
    EXPECT_EQ(zone.offsetAt(utc(2021, 0, 15, 12)), 3600000);
    EXPECT_EQ(zone.offsetAt(utc(2021, 6, 15, 12)), 7200000);
    EXPECT_EQ(zone.zoneName(utc(2021, 0, 15)), "CET");
    EXPECT_EQ(zone.zoneName(utc(2021, 6, 15)), "CEST");
    // 02:30 does not exist on 28 March 2021: it is read as 01:30 UTC (03:30 CEST).
    EXPECT_EQ(zone.toUtc(utc(2021, 2, 28, 2, 30)), utc(2021, 2, 28, 1, 30));
    // 02:30 happens twice on 31 October 2021: the first one (00:30 UTC) is meant.
    EXPECT_EQ(zone.toUtc(utc(2021, 9, 31, 2, 30)), utc(2021, 9, 31, 0, 30));
    // Noon is unambiguous every day: local -> UTC -> local is exact.
    for (double d = makeDay(2020, 0, 1); d < makeDay(2022, 0, 1); ++d) {
        // Noon is never in a transition gap or overlap in this zone, so the round trip must be
        // exact.
        double noon = d * kMsPerDay + 12 * kMsPerHour;
        ASSERT_EQ(zone.toLocal(zone.toUtc(noon)), noon) << d;
    }
}

TEST(DateTextTest, FormsInAZoneWithDaylightSaving) {
    ScopedTimeZone berlin("Europe/Berlin");
    DateLocalTime zone;
    // 11:00:05 UTC is 12:00:05 CET, which the local forms below show.
    double t = utc(2022, 2, 1, 11, 0, 5);
    struct Case {
        DateTextForm form;
        const char* text;
    } cases[] = {
        {DateTextForm::Full, "Tue Mar 01 2022 12:00:05 GMT+0100 (CET)"},
        {DateTextForm::DateOnly, "Tue Mar 01 2022"},
        {DateTextForm::TimeOnly, "12:00:05 GMT+0100 (CET)"},
        {DateTextForm::LocaleFull, "2022-03-01 12:00:05"},
        {DateTextForm::LocaleDate, "2022-03-01"},
        {DateTextForm::LocaleTime, "12:00:05"},
        {DateTextForm::Utc, "Tue, 01 Mar 2022 11:00:05 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16ToUtf8(formatDate(t, c.form, zone)), c.text);
    // Year -1 is printed with a sign and four digits.
    EXPECT_EQ(utf16ToUtf8(formatDate(utc(-1, 6, 4, 22), DateTextForm::Utc, zone)),
              "Sun, 04 Jul -0001 22:00:00 GMT");
    EXPECT_EQ(utf16ToUtf8(formatDate(NAN, DateTextForm::Full, zone)), "Invalid Date");
}

TEST(DateTextTest, ParsingReadsBackEveryFullFormAndIsoText) {
    // A zone whose offsets include a half hour checks that minute parts of offsets survive
    // formatting and parsing.
    ScopedTimeZone newfoundland("America/St_Johns");  // a half-hour offset with daylight saving
    DateLocalTime zone;
    for (double t : {utc(2022, 2, 1, 11, 0, 5), utc(2022, 6, 1, 23, 59, 59), utc(1969, 11, 31, 0, 0, 1),
                     utc(12345, 4, 6, 7, 8, 9)}) {
        for (DateTextForm form : {DateTextForm::Full, DateTextForm::LocaleFull, DateTextForm::Utc}) {
            std::u16string text = formatDate(t, form, zone);
            // Each of the three forms must parse back to the exact time value.
            EXPECT_EQ(parseDate(text, zone), t) << utf16ToUtf8(text);
        }
    }
    // Before standard time the zone's offset has seconds, which the offset in
    // the full form cannot carry; the other forms still read back exactly.
    for (DateTextForm form : {DateTextForm::LocaleFull, DateTextForm::Utc}) {
        double t = utc(-50, 0, 1, 12);
        EXPECT_EQ(parseDate(formatDate(t, form, zone), zone), t);
    }
    // A date-time without an offset is read as local time, so the expected values come from toUtc,
    // while a date-only ISO text is read as UTC.
    double localNoon = zone.toUtc(utc(2022, 2, 1, 12));
    double localMidnight = zone.toUtc(utc(2022, 2, 1));
    struct Case {
        std::u16string text;
        double value;
    } cases[] = {
        {u"2022-03-01", utc(2022, 2, 1)},
        {u"2022-03", utc(2022, 2, 1)},
        {u"2022-03-01T12:00", localNoon},
        {u"2022-03-01T12:00:00.250Z", utc(2022, 2, 1, 12, 0, 0, 250)},
        {u"2022-03-01T12:00:00.25+01:00", utc(2022, 2, 1, 11, 0, 0, 250)},
        {u"2022-03-01T24:00:00Z", utc(2022, 2, 2)},
        {u"+002022-03-01T00:00Z", utc(2022, 2, 1)},
        {u"-000001-01-01T00:00:00Z", utc(-1, 0, 1)},
        {u"Tue Mar 01 2022", localMidnight},
        {u"Mar 1, 2022 12:00 PM", localNoon},
        {u"3/1/2022 12:00:00", localNoon},
        {u"1 March 2022 13:05:09 GMT+0200", utc(2022, 2, 1, 11, 5, 9)},
        {u"Tue, 01 Mar 2022 11:00:00 UTC", utc(2022, 2, 1, 11)},
        {u"  2022-03-01  ", utc(2022, 2, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDate(c.text, zone), c.value) << utf16ToUtf8(c.text);
    // Each text must give NaN: empty, non-date text, month 13, 29 February in a non-leap year,
    // hour 25, trailing junk, an offset past 24 hours, a time after 24:00, a 13 PM hour and day
    // 99.
    for (std::u16string bad : {u"", u"hello", u"2022-13-01", u"2022-02-29", u"2022-03-01T25:00",
                               u"2022-03-01X", u"2022-03-01T12:00:00+25:00", u"Mar 2022 2021",
                               u"13:00 PM Mar 1 2022", u"Mar 99 2022", u"2022-03-01T24:00:01Z"}) {
        EXPECT_TRUE(std::isnan(parseDate(bad, zone))) << utf16ToUtf8(bad);
    }
}

}  // namespace
}  // namespace orrin::js
