// The Date built-in: Date objects hold a time value (milliseconds since 1970
// UTC, NaN when invalid); the constructor, Date.UTC and Date.parse make
// them, and Date.prototype reads and sets their fields in local time or UTC.
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/DateLocalTime.h"
#include "script/javascript/DateMath.h"
#include "script/javascript/DateText.h"
#include "script/javascript/StandardLibrary.h"

#include <chrono>
#include <cmath>
#include <typeinfo>

namespace orrin::js {

namespace {

// The order matters: from kGetFullYear to kGetUTCMilliseconds the getters alternate local and UTC,
// and getter picks UTC from the parity of the distance to kGetFullYear. An entry inserted there
// would swap local and UTC for every getter after it. kUTC and kParse sit on the constructor and
// are handled before a Date this is required.
enum DateMethod {
    kConstructor = 0,
    kToString,
    kToDateString,
    kToTimeString,
    kToLocaleString,
    kToLocaleDateString,
    kToLocaleTimeString,
    kValueOf,
    kGetTime,
    kGetFullYear,
    kGetUTCFullYear,
    kGetMonth,
    kGetUTCMonth,
    kGetDate,
    kGetUTCDate,
    kGetDay,
    kGetUTCDay,
    kGetHours,
    kGetUTCHours,
    kGetMinutes,
    kGetUTCMinutes,
    kGetSeconds,
    kGetUTCSeconds,
    kGetMilliseconds,
    kGetUTCMilliseconds,
    kGetTimezoneOffset,
    kSetTime,
    kSetMilliseconds,
    kSetUTCMilliseconds,
    kSetSeconds,
    kSetUTCSeconds,
    kSetMinutes,
    kSetUTCMinutes,
    kSetHours,
    kSetUTCHours,
    kSetDate,
    kSetUTCDate,
    kSetMonth,
    kSetUTCMonth,
    kSetFullYear,
    kSetUTCFullYear,
    kToUTCString,
    kUTC,    // on the constructor
    kParse,  // on the constructor
};

// A Date object holds a time value in milliseconds, NaN when the date is invalid, with the class
// name "Date" and kind ObjectKind::Date that asDate checks.
class DateObject final : public ESClass {
public:
    DateObject(ESClass* prototype, double time) : ESClass(prototype, "Date", ObjectKind::Date), time_(time) {}
    double time() const { return time_; }
    void setTime(double time) { time_ = time; }

    // A Date converts to a string when no type is preferred.
    Value defaultValue(ESContext& cx, PreferredType hint) override {
        // Thus '' + new Date(0) gives the date text, not the number.
        return ESClass::defaultValue(cx, hint == PreferredType::None ? PreferredType::String : hint);
    }

private:
    double time_;
};

// Current wall-clock time, truncated to whole milliseconds since the epoch.
double now() {
    using namespace std::chrono;
    return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// What a setter changes: its first field, how many fields it takes at most,
// and whether it works in local time.
struct SetterShape {
    date::Field first;
    // Counts from first down to milliseconds: setHours may take hours, minutes, seconds and
    // milliseconds, so 4.
    int maxFields;
    bool local;
};

// Fills shape and returns true for the fourteen setters; for every other number it returns false,
// so callMethod falls through to getter.
bool setterShape(int number, SetterShape& shape) {
    using date::Field;
    switch (number) {
        case kSetMilliseconds:
            shape = {Field::Millisecond, 1, true};
            return true;
        case kSetUTCMilliseconds:
            shape = {Field::Millisecond, 1, false};
            return true;
        case kSetSeconds:
            shape = {Field::Seconds, 2, true};
            return true;
        case kSetUTCSeconds:
            shape = {Field::Seconds, 2, false};
            return true;
        case kSetMinutes:
            shape = {Field::Minutes, 3, true};
            return true;
        case kSetUTCMinutes:
            shape = {Field::Minutes, 3, false};
            return true;
        case kSetHours:
            shape = {Field::Hours, 4, true};
            return true;
        case kSetUTCHours:
            shape = {Field::Hours, 4, false};
            return true;
        case kSetDate:
            shape = {Field::Date, 1, true};
            return true;
        case kSetUTCDate:
            shape = {Field::Date, 1, false};
            return true;
        case kSetMonth:
            shape = {Field::Month, 2, true};
            return true;
        case kSetUTCMonth:
            shape = {Field::Month, 2, false};
            return true;
        case kSetFullYear:
            shape = {Field::Year, 3, true};
            return true;
        case kSetUTCFullYear:
            shape = {Field::Year, 3, false};
            return true;
        default:
            return false;
    }
}

// One instance serves every Date method, so its time-zone helper and the cached field split are
// shared by all Date objects.
class DateMethods final : public ESClass {
public:
    explicit DateMethods(ESClass* prototype) : ESClass(prototype) {}

    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                     const Arguments& args) override;
    ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) override;

private:
    double timeFromArguments(ESContext& cx, const Arguments& args);
    double componentsTime(ESContext& cx, const Arguments& args, bool local);
    Value text(ESContext& cx, double t, DateTextForm form) {
        return cx.newString(formatDate(t, form, zone_));
    }
    Value getter(int number, double t);
    Value setter(ESContext& cx, DateObject* date, const SetterShape& shape, const Arguments& args);
    // Scripts read several fields of one date in a row; the last split is
    // kept.
    const date::DateFields& fieldsOf(double t) {
        // The cache is keyed by the number alone, which holds because the split depends only on t;
        // the starting NaN never compares equal, so the first call always splits.
        if (!(t == splitTime_)) {
            splitFields_ = date::splitTime(t);
            splitTime_ = t;
        }
        return splitFields_;
    }

    DateLocalTime zone_;
    double splitTime_ = NAN;
    date::DateFields splitFields_;
};

// Returns the Date behind v, or null for non-objects and for objects of any other kind or class.
DateObject* asDate(Value v) {
    // DateObject is final: comparing the dynamic type is exact and cheaper
    // than a dynamic_cast.
    if (v.isObject() && v.asObject()->kind() == ObjectKind::Date &&
        typeid(*v.asObject()) == typeid(DateObject)) {
        return static_cast<DateObject*>(v.asObject());
    }
    return nullptr;
}

// A non-Date this throws the generic bad-signature error.
DateObject* thisDate(ESContext& cx, Value thisValue) {
    if (DateObject* date = asDate(thisValue)) return date;
    cx.throwBadSignature();
}

Value DateMethods::callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                              const Arguments& args) {
    // Date(), Date.UTC and Date.parse need no Date this, so they are answered before thisDate can
    // throw.
    switch (method.number) {
        case kConstructor:
            return text(cx, now(), DateTextForm::Full);  // Date() as a function
        case kUTC:
            // Date.UTC reads its components as UTC and clips the result.
            return Value::number(date::timeClip(componentsTime(cx, args, false)));
        case kParse:
            return Value::number(parseDate(cx.toString(args[0]), zone_));
        default:
            break;
    }
    DateObject* date = thisDate(cx, thisValue);
    double t = date->time();
    switch (method.number) {
        case kToString:
            return text(cx, t, DateTextForm::Full);
        case kToDateString:
            return text(cx, t, DateTextForm::DateOnly);
        case kToTimeString:
            return text(cx, t, DateTextForm::TimeOnly);
        case kToLocaleString:
            return text(cx, t, DateTextForm::LocaleFull);
        case kToLocaleDateString:
            return text(cx, t, DateTextForm::LocaleDate);
        case kToLocaleTimeString:
            return text(cx, t, DateTextForm::LocaleTime);
        case kToUTCString:
            return text(cx, t, DateTextForm::Utc);
        case kValueOf:
        case kGetTime:
            return Value::number(t);
        case kGetTimezoneOffset:
            // Gives the minutes to add to local time to reach UTC, so zones ahead of UTC give
            // negative numbers: Berlin in July yields -120.
            return Value::number(std::isnan(t) ? NAN : -zone_.offsetAt(t) / date::kMsPerMinute);
        case kSetTime: {
            // The clipped value is both stored and returned, so the caller sees exactly what the
            // date now holds.
            double value = date::timeClip(numberArgument(cx, args, 0));
            date->setTime(value);
            return Value::number(value);
        }
        default:
            break;
    }
    SetterShape shape;
    // Setters are recognised first; anything left is a getter, and an unknown number reaches
    // getter's default and yields the empty Value.
    if (setterShape(method.number, shape)) return setter(cx, date, shape, args);
    return getter(method.number, t);
}

Value DateMethods::getter(int number, double t) {
    // An invalid date reads NaN from every field.
    if (std::isnan(t)) return Value::number(NAN);
    // For example, kGetUTCMonth is three past kGetFullYear, which is odd, so it reads UTC fields,
    // while kGetMonth, two past, reads fields of the time shifted to local.
    bool utc = (number - kGetFullYear) % 2 == 1;  // the getters alternate local, UTC
    const date::DateFields& f = fieldsOf(utc ? t : zone_.toLocal(t));
    switch (number) {
        case kGetFullYear:
        case kGetUTCFullYear:
            return Value::number(f.year);
        case kGetMonth:
        case kGetUTCMonth:
            return Value::number(f.month);
        case kGetDate:
        case kGetUTCDate:
            return Value::number(f.date);
        case kGetDay:
        case kGetUTCDay:
            return Value::number(f.weekDay);
        case kGetHours:
        case kGetUTCHours:
            return Value::number(f.hours);
        case kGetMinutes:
        case kGetUTCMinutes:
            return Value::number(f.minutes);
        case kGetSeconds:
        case kGetUTCSeconds:
            return Value::number(f.seconds);
        case kGetMilliseconds:
        case kGetUTCMilliseconds:
            return Value::number(f.milliseconds);
        default:
            return Value();
    }
}

Value DateMethods::setter(ESContext& cx, DateObject* date, const SetterShape& shape, const Arguments& args) {
    double values[4] = {NAN, NAN, NAN, NAN};
    // At least one value is always read, so setMilliseconds() converts a missing argument and the
    // date turns invalid. Arguments past maxFields are ignored: setMinutes(1, 2, 3, 4) uses three.
    int count = std::max(1, std::min(int(args.size()), shape.maxFields));
    // All arguments are converted before the stored time is read.
    for (int i = 0; i < count; ++i) values[i] = numberArgument(cx, args, uint32_t(i));
    double t = date->time();
    // setFullYear is the one setter that revives an invalid date, from +0.
    if (std::isnan(t) && shape.first == date::Field::Year) t = 0;
    // Every other setter leaves an invalid date unchanged and returns NaN without storing
    // anything.
    if (std::isnan(t)) return Value::number(NAN);
    // Local setters split the time shifted to local, replace the fields, and shift the result back
    // to UTC before clipping. In Berlin on 28 March 2021, setHours(2, 30) names a local time the
    // clocks skip and comes back as 3:30.
    double fields = shape.local ? zone_.toLocal(t) : t;
    double changed = date::replaceFields(fields, shape.first, values, count);
    double result = date::timeClip(shape.local ? zone_.toUtc(changed) : changed);
    date->setTime(result);
    return Value::number(result);
}

double DateMethods::componentsTime(ESContext& cx, const Arguments& args, bool local) {
    // At most seven components are used, in the order year, month, date, hours, minutes, seconds,
    // milliseconds; further arguments are ignored.
    double values[7];
    int count = std::min(int(args.size()), 7);
    for (int i = 0; i < count; ++i) values[i] = numberArgument(cx, args, uint32_t(i));
    double t = date::timeFromComponents(values, count);
    // new Date with two or more arguments reads the components as local time; Date.UTC passes
    // local as false.
    return local ? zone_.toUtc(t) : t;
}

double DateMethods::timeFromArguments(ESContext& cx, const Arguments& args) {
    if (args.empty()) return now();
    if (args.size() == 1) {
        // A Date copies exactly; through its string form it would lose the
        // milliseconds.
        if (DateObject* other = asDate(args[0])) return other->time();
        // Any other single object is converted to a primitive first. A string result is parsed,
        // and anything else becomes a number and is clipped, so new Date(8.64e15 + 1) is invalid.
        Value value = args[0].isObject() ? cx.toPrimitive(args[0]) : args[0];
        if (value.isString()) return parseDate(cx.stringView(Rooted(cx, value)), zone_);
        return date::timeClip(value.isNumber() ? value.asNumber() : cx.toNumber(value));
    }
    // Two or more arguments are local components: new Date(2021, 6, 15, 12) is noon in the current
    // zone.
    return date::timeClip(componentsTime(cx, args, true));
}

ESClass* DateMethods::construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) {
    // Only Date itself can be used with new; any other number is passed on to ESClass::construct.
    if (method.number != kConstructor) return ESClass::construct(cx, method, args);
    double time = timeFromArguments(cx, args);
    // The prototype comes from the callee, and the new object starts with the computed time.
    return cx.make<DateObject>(cx.prototypeForNew(args.callee()), time);
}

}  // namespace

void installDateBuiltins(ESContext& cx) {
    // The owner carries the method bodies; the constructor and the prototype methods refer to it
    // only by number.
    auto* owner = cx.make<DateMethods>(cx.objectPrototype());
    // Date.prototype is itself a Date, with an invalid time.
    auto* prototype = cx.make<DateObject>(cx.objectPrototype(), NAN);
    cx.setPrototypeOf(Builtin::Date, prototype);
    ESNativeFunction* constructor =
        cx.defineConstructor(owner, {"Date", 1, kConstructor, kConstructorMethod}, prototype);
    // The second number in each entry is the function's length as scripts see it; how many
    // arguments a setter actually reads is set by setterShape.
    cx.defineMethods(constructor, owner, "Date", {{"UTC", 7, kUTC}, {"parse", 1, kParse}});
    cx.defineMethods(prototype, owner, "Date.prototype",
                     {{"toString", 0, kToString},
                      {"toDateString", 0, kToDateString},
                      {"toTimeString", 0, kToTimeString},
                      {"toLocaleString", 0, kToLocaleString},
                      {"toLocaleDateString", 0, kToLocaleDateString},
                      {"toLocaleTimeString", 0, kToLocaleTimeString},
                      {"valueOf", 0, kValueOf},
                      {"getTime", 0, kGetTime},
                      {"getFullYear", 0, kGetFullYear},
                      {"getUTCFullYear", 0, kGetUTCFullYear},
                      {"getMonth", 0, kGetMonth},
                      {"getUTCMonth", 0, kGetUTCMonth},
                      {"getDate", 0, kGetDate},
                      {"getUTCDate", 0, kGetUTCDate},
                      {"getDay", 0, kGetDay},
                      {"getUTCDay", 0, kGetUTCDay},
                      {"getHours", 0, kGetHours},
                      {"getUTCHours", 0, kGetUTCHours},
                      {"getMinutes", 0, kGetMinutes},
                      {"getUTCMinutes", 0, kGetUTCMinutes},
                      {"getSeconds", 0, kGetSeconds},
                      {"getUTCSeconds", 0, kGetUTCSeconds},
                      {"getMilliseconds", 0, kGetMilliseconds},
                      {"getUTCMilliseconds", 0, kGetUTCMilliseconds},
                      {"getTimezoneOffset", 0, kGetTimezoneOffset},
                      {"setTime", 1, kSetTime},
                      {"setMilliseconds", 1, kSetMilliseconds},
                      {"setUTCMilliseconds", 1, kSetUTCMilliseconds},
                      {"setSeconds", 2, kSetSeconds},
                      {"setUTCSeconds", 2, kSetUTCSeconds},
                      {"setMinutes", 2, kSetMinutes},
                      {"setUTCMinutes", 3, kSetUTCMinutes},
                      {"setHours", 4, kSetHours},
                      {"setUTCHours", 4, kSetUTCHours},
                      {"setDate", 1, kSetDate},
                      {"setUTCDate", 1, kSetUTCDate},
                      {"setMonth", 2, kSetMonth},
                      {"setUTCMonth", 2, kSetUTCMonth},
                      {"setFullYear", 3, kSetFullYear},
                      {"setUTCFullYear", 3, kSetUTCFullYear},
                      {"toUTCString", 0, kToUTCString}});
}

}  // namespace orrin::js
