/*
 * Checks the Date built-in through script snippets, each compared with the text its result should
 * print as. Every test fixes the time zone with a ScopedTimeZone, so local results do not depend
 * on the machine. The first two tests use Europe/Berlin, one hour ahead of UTC in winter and two
 * in summer, and the last uses UTC. The cases cover UTC arithmetic and parsing, local time across
 * the year, and invalid dates.
 */
#include "script/javascript/BuiltinTestSupport.h"

namespace orrin::js {
namespace {

// Out-of-range fields roll over: setUTCDate(32) on 31 January gives 1 February, setUTCHours(25,
// 61) from the epoch gives day 2 at 2:01, and 29 February 2020 moved to 2021 becomes 1 March.
// Date.UTC reads the year 99 as 1999.
TEST(BuiltinDateTest, UtcRoundTripsAndFields) {
    ScopedTimeZone berlin("Europe/Berlin");
    const ScriptCase cases[] = {
        {"new Date(Date.UTC(2022, 2, 1, 11, 0, 5)).toUTCString()", "Tue, 01 Mar 2022 11:00:05 GMT"},
        {"Date.UTC(1970, 0, 1) + ':' + Date.UTC(2000, 0) + ':' + Date.UTC(99, 0)",
         "0:946684800000:915148800000"},
        {"var d = new Date(Date.UTC(2022, 0, 31)); d.setUTCDate(32); d.getUTCMonth() + '/' + d.getUTCDate()",
         "1/1"},
        {"var d = new Date(0); d.setUTCHours(25, 61); d.getUTCDate() + ' ' + d.getUTCHours() + ':' + "
         "d.getUTCMinutes()",
         "2 2:1"},
        {"var d = new Date(Date.UTC(2020, 1, 29)); d.setUTCFullYear(2021); d.getUTCMonth() + '/' + "
         "d.getUTCDate()",
         "2/1"},
        {"var t = Date.UTC(1969, 11, 31, 23, 59, 59, 999); var d = new Date(t);"
         "d.getUTCFullYear() + ' ' + d.getUTCDay() + ' ' + d.getUTCMilliseconds() + ' ' + (d.valueOf() == t)",
         "1969 3 999 true"},
        {"Date.parse(new Date(Date.UTC(2022, 5, 1, 8)).toUTCString()) == Date.UTC(2022, 5, 1, 8)", "true"},
        {"Date.parse('2022-03-01T12:00:00.250Z') + ':' + Date.parse('2022-03-01')",
         "1646136000250:1646092800000"},
        {"new Date(8.64e15).getTime() + ':' + new Date(8.64e15 + 1).getTime()", "8640000000000000:NaN"},
        {"new Date(new Date(1234567)).getTime()", "1234567"},
    };
    expectScripts(cases);
}

// The 730-day loop writes half past noon for every day of 2020 and 2021 and checks that it reads
// back unchanged through getHours, toString and the component constructor. Month 13 of 2022 rolls
// over to February of the next year.
TEST(BuiltinDateTest, LocalTimeAtNoonRoundTrips) {
    ScopedTimeZone berlin("Europe/Berlin");
    const ScriptCase cases[] = {
        {"var d = new Date(2021, 6, 15, 12, 0, 0); d.getHours() + ':' + d.getUTCHours() + ':' + "
         "d.getTimezoneOffset()",
         "12:10:-120"},
        {"var d = new Date(2021, 0, 15, 12); d.getHours() + ':' + d.getUTCHours() + ':' + "
         "d.getTimezoneOffset()",
         "12:11:-60"},
        {"new Date(2022, 2, 1, 12).toString()", "Tue Mar 01 2022 12:00:00 GMT+0100 (CET)"},
        {"var d = new Date(2022, 2, 1, 12); d.toDateString() + '|' + d.toTimeString() + '|' + "
         "d.toLocaleString() +"
         "'|' + d.toLocaleDateString() + '|' + d.toLocaleTimeString()",
         "Tue Mar 01 2022|12:00:00 GMT+0100 (CET)|2022-03-01 12:00:00|2022-03-01|12:00:00"},
        // Every day of two years: the noon written and read back in local time.
        {"var ok = 0, i, d; for (i = 0; i < 730; i++) { d = new Date(2020, 0, 1 + i, 12, 30);"
         " if (d.getHours() == 12 && d.getMinutes() == 30 && new Date(d.toString()).getTime() == d.getTime() "
         "&&"
         " new Date(d.getFullYear(), d.getMonth(), d.getDate(), 12, 30).getTime() == d.getTime()) ok++; } ok",
         "730"},
        {"var d = new Date(2021, 2, 28, 12); d.setHours(2, 30); d.getHours() + ':' + d.getMinutes()", "3:30"},
        {"new Date(2022, 0, 1) - new Date(2021, 11, 31)", "86400000"},
        {"new Date(99, 0).getFullYear() + ':' + new Date(2022, 13, 1).getMonth()", "1999:1"},
        {"'' + new Date(0)", "Thu Jan 01 1970 01:00:00 GMT+0100 (CET)"},
    };
    expectScripts(cases);
}

// setFullYear revives an invalid date from time +0, so the month reads 0, while setDate keeps it
// invalid. Date.prototype is itself an invalid Date, and a getter called on a plain object fails
// with the bad-signature error.
TEST(BuiltinDateTest, InvalidDatesAndChecks) {
    ScopedTimeZone utc("UTC");
    const ScriptCase cases[] = {
        {"new Date(NaN).toString() + ':' + new Date(NaN).getDate()", "Invalid Date:NaN"},
        {"isNaN(new Date('garbage').getTime())", "true"},
        {"var d = new Date(NaN); d.setFullYear(2020); d.getFullYear() + ':' + d.getMonth()", "2020:0"},
        {"var d = new Date(NaN); isNaN(d.setDate(1))", "true"},
        {"var d = new Date(0); isNaN(d.setMilliseconds()) + ':' + isNaN(d.getTime())", "true:true"},
        {"typeof Date() + ':' + typeof new Date() + ':' + (new Date().getTime() > 1.6e12)",
         "string:object:true"},
        {"var o = new Object(); o.f = Date.prototype.getTime; o.f()",
         "TypeError: bad signature in builtin call"},
        {"isNaN(Date.prototype.getTime())", "true"},
        {"Date.prototype.setMinutes.length + ':' + Date.prototype.setUTCMinutes.length + ':' + "
         "Date.UTC.length",
         "2:3:7"},
    };
    expectScripts(cases);
}

}  // namespace
}  // namespace orrin::js
