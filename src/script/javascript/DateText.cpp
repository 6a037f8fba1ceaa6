/*
 * Converts JavaScript time values to text and back. Formatting splits a time value into calendar
 * fields, using `DateLocalTime` for every form but the UTC one, and joins fixed-width pieces into
 * ASCII that `formatDate` widens to UTF-16. Parsing trims blanks, then `looksIso` picks one of two
 * readers; both walk a `TextCursor`, fill a `ParsedDate` and hand it to `resolve`. `resolve`
 * applies an explicit offset or the local zone and clips the result. Any text either reader
 * rejects yields NaN.
 */
#include "script/javascript/DateText.h"

#include "script/javascript/DateLocalTime.h"
#include "script/javascript/DateMath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orrin::js {

namespace {

// Indexed by the `weekDay` field of `date::DateFields`, with Sunday at 0; the month table below is
// indexed by the zero-based month.
constexpr const char* kWeekDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- formatting ----

std::string yearText(double year) {
    // Room for a sign and the digits of any year that fits in a long long.
    char buffer[24];
    // Negative years get a leading minus and at least four digits, so -44 prints as "-0044". Years
    // of five or more digits print in full, so 12345 prints as "12345".
    if (year < 0) {
        std::snprintf(buffer, sizeof buffer, "-%04lld", static_cast<long long>(-year));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
    }
    return buffer;
}

// Keeps only the last two decimal digits, so 7 gives "07" and 123 gives "23". The spare zero bytes
// end the string.
std::string twoDigits(int n) {
    char buffer[4] = {char('0' + n / 10 % 10), char('0' + n % 10), 0, 0};
    return buffer;
}

std::string clockText(const date::DateFields& f) {
    return twoDigits(f.hours) + ":" + twoDigits(f.minutes) + ":" + twoDigits(f.seconds);
}

std::string monthDayYearText(const date::DateFields& f) {
    return std::string(kWeekDayNames[f.weekDay]) + " " + kMonthNames[f.month] + " " + twoDigits(f.date) +
           " " + yearText(f.year);
}

std::string zoneText(double utc, double local, DateLocalTime& zone) {
    // The difference is in milliseconds. A local time one hour ahead gives 3600000 /
    // `kMsPerMinute` = 60 minutes, and that prints as "GMT+0100".
    int minutes = int(std::lround((local - utc) / date::kMsPerMinute));
    char sign = minutes < 0 ? '-' : '+';
    // The sign is taken first, so that hours and minutes print unsigned: -90 becomes "-0130".
    minutes = std::abs(minutes);
    return std::string("GMT") + sign + twoDigits(minutes / 60) + twoDigits(minutes % 60) + " (" +
           zone.zoneName(utc) + ")";
}

std::string isoDateText(const date::DateFields& f) {
    return yearText(f.year) + "-" + twoDigits(f.month + 1) + "-" + twoDigits(f.date);
}

// NaN is the invalid time value and prints as "Invalid Date" in every form.
std::string formatAscii(double t, DateTextForm form, DateLocalTime& zone) {
    if (std::isnan(t)) return "Invalid Date";
    // The UTC form splits `t` itself. Every other form splits the local time from `zone.toLocal`,
    // while its zone suffix still compares against `t`.
    if (form == DateTextForm::Utc) {
        date::DateFields f = date::splitTime(t);
        return std::string(kWeekDayNames[f.weekDay]) + ", " + twoDigits(f.date) + " " + kMonthNames[f.month] +
               " " + yearText(f.year) + " " + clockText(f) + " GMT";
    }
    double local = zone.toLocal(t);
    date::DateFields f = date::splitTime(local);
    switch (form) {
        case DateTextForm::Full:
            return monthDayYearText(f) + " " + clockText(f) + " " + zoneText(t, local, zone);
        case DateTextForm::DateOnly:
            return monthDayYearText(f);
        case DateTextForm::TimeOnly:
            return clockText(f) + " " + zoneText(t, local, zone);
        case DateTextForm::LocaleFull:
            return isoDateText(f) + " " + clockText(f);
        case DateTextForm::LocaleDate:
            return isoDateText(f);
        case DateTextForm::LocaleTime:
            return clockText(f);
        case DateTextForm::Utc:
            break;
    }
    return {};
}

// ---- parsing ----

class TextCursor {
public:
    // The cursor only borrows the text, so the viewed characters must outlive it.
    explicit TextCursor(std::u16string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    // Returns 0 past the end. Because of this, every scanning loop stops at the end of the text
    // without a separate bounds check.
    char16_t peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0; }
    void advance() { ++pos_; }
    bool take(char16_t c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    static bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

    // Reads up to `maxDigits` digits; `count` says how many there were.
    double number(int& count, int maxDigits = 9) {
        double value = 0;
        count = 0;
        while (count < maxDigits && isDigit(peek())) {
            value = value * 10 + (peek() - u'0');
            ++pos_;
            ++count;
        }
        return value;
    }
    // Succeeds only when exactly `n` digits follow. Any further digits are left unread.
    bool exactDigits(int n, double& value) {
        int count = 0;
        value = number(count, n);
        return count == n;
    }
    // Lower-cases ASCII letters by setting bit 0x20 and drops dots, so "Sept." reads as "sept".
    std::string word() {
        std::string w;
        while (isLetter(peek()) || peek() == u'.') {
            if (peek() != u'.') w += char(peek() | 0x20);
            ++pos_;
        }
        return w;
    }
    void skipSpaceAndCommas() {
        while (peek() == u' ' || peek() == u',' || peek() == u'\t') ++pos_;
    }
    // Skips a parenthesised comment such as the zone name after an offset.
    bool skipComment() {
        // Depth counting lets nested parentheses close together. An unclosed comment consumes the
        // rest of the text and still counts as skipped.
        if (peek() != u'(') return false;
        int depth = 0;
        while (!atEnd()) {
            if (peek() == u'(') ++depth;
            if (peek() == u')' && --depth == 0) {
                ++pos_;
                return true;
            }
            ++pos_;
        }
        return true;
    }

private:
    std::u16string_view text_;
    size_t pos_ = 0;
};

// `month` is zero-based. February (1) gets 29 days in a year that `date::daysInYear` reports as
// 366.
int daysInMonth(double year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && date::daysInYear(year) == 366 ? 29 : kDays[month];
}

// "+hh:mm", "+hhmm" or "+hh" after the sign; minutes east of UTC.
bool readOffset(TextCursor& in, double& minutes) {
    // The sign is noted before `take` consumes it.
    int sign = in.peek() == u'-' ? -1 : 1;
    if (!in.take(u'+') && !in.take(u'-')) return false;
    int count = 0;
    double value = in.number(count, 4);
    double hours = 0, mins = 0;
    // Four digits split as hhmm, so "0530" gives 5 hours and 30 minutes. One or two digits are
    // hours, optionally followed by ":mm". Three digits are rejected.
    if (count == 4) {
        hours = std::floor(value / 100);
        mins = std::fmod(value, 100);
    } else if (count == 2 || count == 1) {
        hours = value;
        if (in.take(u':') && !in.exactDigits(2, mins)) return false;
    } else {
        return false;
    }
    if (hours > 23 || mins > 59) return false;
    // For "-05:30" the result is -330.
    minutes = sign * (hours * 60 + mins);
    return true;
}

// NaN in `year`, `month` or `day` means the field has not been seen. `month` is zero-based, and
// `zoneMinutes` counts minutes east of UTC and is used only when `hasZone` is set.
struct ParsedDate {
    double year = NAN, month = NAN, day = NAN;
    double hours = 0, minutes = 0, seconds = 0, ms = 0;
    bool hasTime = false;
    bool hasZone = false;
    double zoneMinutes = 0;
};

double resolve(const ParsedDate& p, DateLocalTime& zone) {
    // A missing day means the first of the month.
    double day = std::isnan(p.day) ? 1 : p.day;
    double local = date::makeDate(date::makeDay(p.year, p.month, day),
                                  date::makeTime(p.hours, p.minutes, p.seconds, p.ms));
    // An explicit offset is subtracted, so 12:00 at +60 minutes gives 11:00 UTC. Without one, the
    // local zone converts the wall-clock time.
    double utc = p.hasZone ? local - p.zoneMinutes * date::kMsPerMinute : zone.toUtc(local);
    // `timeClip` yields NaN for results outside the representable range.
    return date::timeClip(utc);
}

// ISO 8601 calendar dates and date-times. The whole text must match.
double parseIso(TextCursor& in, DateLocalTime& zone) {
    ParsedDate p;
    // Four to six year digits: the extended six-digit years of ISO 8601 and
    // the four-digit (possibly negative) years that toLocaleString writes.
    int sign = in.peek() == u'-' ? -1 : 1;
    // The sign was read first so that "+012345" and "-0044" keep their digits for `number`.
    if (in.peek() == u'+' || in.peek() == u'-') in.advance();
    int yearDigits = 0;
    double year = sign * in.number(yearDigits, 6);
    // Fewer than four year digits cannot be ISO, for example "202-01-01".
    if (yearDigits < 4) return NAN;
    double month = 1, day = 1;
    if (in.take(u'-')) {
        if (!in.exactDigits(2, month) || month < 1 || month > 12) return NAN;
        if (in.take(u'-') &&
            (!in.exactDigits(2, day) || day < 1 || day > daysInMonth(year, int(month) - 1))) {
            return NAN;
        }
    }
    p.year = year;
    p.month = month - 1;
    p.day = day;
    // `zoneMinutes` stays 0 here, so a date alone resolves at midnight UTC.
    p.hasZone = true;  // a date alone is UTC
    // A space is accepted like 'T' because the locale forms write "2022-03-01 12:00:00".
    if (in.take(u'T') || in.take(u't') || in.take(u' ')) {
        p.hasZone = false;  // a date-time without a zone is local
        if (!in.exactDigits(2, p.hours) || !in.take(u':') || !in.exactDigits(2, p.minutes)) return NAN;
        if (in.take(u':')) {
            if (!in.exactDigits(2, p.seconds)) return NAN;
            if (in.take(u'.') || in.take(u',')) {
                int count = 0;
                double fraction = in.number(count, 3);
                if (count == 0) return NAN;
                // Scales the fraction to milliseconds by its digit count: ".2" gives 200, ".25"
                // gives 250 and ".250" gives 250.
                p.ms = fraction * (count == 1 ? 100 : count == 2 ? 10 : 1);
                while (TextCursor::isDigit(in.peek())) in.advance();  // beyond milliseconds
            }
        }
        if (p.hours > 24 || p.minutes > 59 || p.seconds > 59) return NAN;
        // Hour 24 is allowed only as "24:00" with nothing after it, which `makeTime` carries into
        // the next day.
        if (p.hours == 24 && (p.minutes != 0 || p.seconds != 0 || p.ms != 0)) return NAN;
        if (in.take(u'Z') || in.take(u'z')) {
            p.hasZone = true;
        } else if (in.peek() == u'+' || in.peek() == u'-') {
            if (!readOffset(in, p.zoneMinutes)) return NAN;
            p.hasZone = true;
        }
    }
    // Trailing text of any kind makes the whole string invalid.
    return in.atEnd() ? resolve(p, zone) : NAN;
}

// Accepts any prefix of at least three letters of a full month name, so "sep", "sept" and
// "september" all give 8. A word longer than the full name never matches.
int monthIndex(const std::string& word) {
    if (word.size() < 3) return -1;
    static constexpr const char* kFull[] = {"january",   "february", "march",    "april",
                                            "may",       "june",     "july",     "august",
                                            "september", "october",  "november", "december"};
    for (int i = 0; i < 12; ++i) {
        if (std::string_view(kFull[i]).substr(0, word.size()) == word) return i;
    }
    return -1;
}

bool isWeekDayName(const std::string& word) {
    static constexpr const char* kFull[] = {"sunday",   "monday", "tuesday", "wednesday",
                                            "thursday", "friday", "saturday"};
    if (word.size() < 3) return false;
    for (const char* name : kFull) {
        if (std::string_view(name).substr(0, word.size()) == word) return true;
    }
    return false;
}

// `hours` is the number already read before the colon. Minutes need exactly two digits. Seconds
// are optional but need two digits when a colon introduces them. A dot with no digits after it
// gives 0 ms.
bool readClock(TextCursor& in, double hours, ParsedDate& p) {
    p.hours = hours;
    p.hasTime = true;
    if (!in.exactDigits(2, p.minutes)) return false;
    if (in.take(u':') && !in.exactDigits(2, p.seconds)) return false;
    if (in.take(u'.')) {
        int count = 0;
        double fraction = in.number(count, 3);
        p.ms = fraction * (count == 1 ? 100 : count == 2 ? 10 : 1);
    }
    return hours <= 24 && p.minutes <= 59 && p.seconds <= 59;
}

// Only years of one or two digits are widened: "49" becomes 2049 and "50" becomes 1950.
double twoDigitYear(double year, int digits) {
    if (digits > 2) return year;
    return year < 50 ? 2000 + year : 1900 + year;
}

// Weekday and month names, "d/m/y"-free numbers and clock times in any
// sensible order, with an optional zone; what toString, toUTCString and
// hand-written dates look like.
double parseWords(TextCursor& in, DateLocalTime& zone) {
    // The `am` and `pm` flags are applied only after the loop, once the clock has been read
    // wherever it appears.
    ParsedDate p;
    bool pm = false, am = false;
    for (;;) {
        in.skipSpaceAndCommas();
        if (in.atEnd()) break;
        char16_t c = in.peek();
        // A parenthesised zone name such as "(CET)" is dropped wherever it occurs.
        if (in.skipComment()) continue;
        if (TextCursor::isLetter(c)) {
            std::string w = in.word();
            if (w == "am" || w == "pm") {
                (w == "am" ? am : pm) = true;
            } else if (w == "gmt" || w == "utc" || w == "ut" || w == "z") {
                // "GMT", "UTC", "UT" and "Z" fix the zone at UTC. An offset written directly after
                // the word, as in "GMT+0100", moves it.
                p.hasZone = true;
                if (in.peek() == u'+' || in.peek() == u'-') {
                    if (!readOffset(in, p.zoneMinutes)) return NAN;
                }
            } else if (int month = monthIndex(w); month >= 0 && std::isnan(p.month)) {
                p.month = month;
            } else if (!isWeekDayName(w)) {
                return NAN;
            }
            continue;
        }
        // After a clock with no zone yet, a signed number is an offset, as in "12:00 +0100".
        // Otherwise it is a signed year, and a second year makes the text invalid.
        if ((c == u'+' || c == u'-') && TextCursor::isDigit(in.peek(1))) {
            if (p.hasTime && !p.hasZone) {
                if (!readOffset(in, p.zoneMinutes)) return NAN;
                p.hasZone = true;
                continue;
            }
            in.advance();
            int count = 0;
            double year = in.number(count);
            if (!std::isnan(p.year)) return NAN;
            p.year = c == u'-' ? -year : year;
            continue;
        }
        if (!TextCursor::isDigit(c)) return NAN;
        int count = 0;
        double n = in.number(count);
        // The first number's follower decides its role: a colon makes it the hour, and a slash
        // starts month/day/year, so "3/1/2022" gives month 2, day 1 and year 2022.
        if (in.take(u':')) {
            if (p.hasTime || !readClock(in, n, p)) return NAN;
        } else if (in.take(u'/')) {
            // month/day/year
            int dayDigits = 0, yearDigits = 0;
            p.month = n - 1;
            p.day = in.number(dayDigits);
            if (dayDigits == 0 || !in.take(u'/')) return NAN;
            double year = in.number(yearDigits);
            if (yearDigits == 0) return NAN;
            p.year = twoDigitYear(year, yearDigits);
        } else if ((count >= 3 || n > 31) && std::isnan(p.year)) {
            p.year = n;
        } else if (std::isnan(p.day) && count <= 2) {
            p.day = n;
        } else if (std::isnan(p.year)) {
            p.year = twoDigitYear(n, count);
        } else {
            return NAN;
        }
    }
    if (std::isnan(p.year) || std::isnan(p.month)) return NAN;
    // The day is only bounded by 31 here; a day past the month's end is left to `makeDay`.
    if (!std::isnan(p.day) && (p.day < 1 || p.day > 31)) return NAN;
    if (pm || am) {
        // A 12-hour clock needs hours 1 to 12, so "PM" without a clock (hours 0) is NaN. "12:30
        // PM" stays 12, "1 PM" becomes 13 and "12 AM" becomes 0.
        if (p.hours < 1 || p.hours > 12) return NAN;
        if (pm && p.hours < 12) p.hours += 12;
        if (am && p.hours == 12) p.hours = 0;
    }
    return resolve(p, zone);
}

// Treats the text as ISO when an optional sign is followed by four to six digits that end the text
// or meet a '-'. "2022-03-01" and "2022" qualify; "Mar 1 2022" and "3/1/2022" do not.
bool looksIso(std::u16string_view text) {
    size_t start = !text.empty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    size_t n = start;
    while (n < text.size() && TextCursor::isDigit(text[n])) ++n;
    return n - start >= 4 && n - start <= 6 && (n == text.size() || text[n] == u'-');
}

}  // namespace

std::u16string formatDate(double t, DateTextForm form, DateLocalTime& zone) {
    std::string ascii = formatAscii(t, form, zone);
    // Each ASCII char becomes one UTF-16 unit.
    return std::u16string(ascii.begin(), ascii.end());
}

// Only spaces and tabs are trimmed, on both ends, before choosing a reader.
double parseDate(std::u16string_view text, DateLocalTime& zone) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    TextCursor in(text);
    return looksIso(text) ? parseIso(in, zone) : parseWords(in, zone);
}

}  // namespace orrin::js
