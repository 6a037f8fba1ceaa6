// The String built-in: the constructor, String.fromCharCode and the methods
// of String.prototype. There are no regular expressions in this dialect:
// match, replace, search and split take their pattern as literal text.
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/StandardLibrary.h"
#include "script/javascript/StringAlgorithms.h"

#include <cmath>

namespace orrin::js {

namespace {

// Method numbers, matching the third field of the entries in installStringBuiltins. callMethod
// handles the first four itself and passes the rest to textMethod.
enum StringMethod {
    kConstructor = 0,
    kFromCharCode,
    kToString,
    kValueOf,
    kCharAt,
    kCharCodeAt,
    kConcat,
    kIndexOf,
    kLastIndexOf,
    kLocaleCompare,
    kMatch,
    kReplace,
    kSearch,
    kSlice,
    kSplit,
    kSubstring,
    kToLowerCase,
    kToLocaleLowerCase,
    kToUpperCase,
    kToLocaleUpperCase,
    kTrim,
    kSubstr,
};

// The text of a value for the duration of a native call: strings are read
// in place (arguments and `this` stay reachable during the call), anything
// else is converted once into a private copy.
class Text {
public:
    // A string is viewed in place and kept as value_. Anything else is converted into owned_ and
    // value_ is reset, so value() builds a new string rather than returning the non-string
    // original.
    Text(ESContext& cx, Value v) : value_(v) {
        if (v.isString()) {
            view_ = cx.stringView(v);
        } else {
            owned_ = cx.toString(v);
            view_ = owned_;
            value_ = Value();
        }
    }
    // Not copyable: view_ may point into owned_, and a copy's view would still point into the
    // source's buffer.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    std::u16string_view view() const { return view_; }
    size_t size() const { return view_.size(); }
    // The text as a script value, reusing the original string when there
    // was one.
    Value value(ESContext& cx) const { return value_.isUndefined() ? cx.newString(view_) : value_; }

private:
    Value value_;
    std::u16string owned_;
    std::u16string_view view_;
};

class StringMethods final : public ESClass {
public:
    StringMethods(ESContext& cx, ESClass* prototype) : ESClass(prototype) {
        // One-character strings are made all the time by charAt and
        // fromCharCode; the Latin-1 ones are interned once.
        for (char16_t c = 0; c < 256; ++c) latin1_[c] = Value::name(cx.intern(std::u16string_view(&c, 1)));
        // empty_ is what charAt returns out of range; indexName_ and inputName_ name the extra
        // properties that match sets on its result.
        empty_ = Value::name(cx.intern(u""));
        indexName_ = cx.intern("index");
        inputName_ = cx.intern("input");
    }

    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                     const Arguments& args) override;
    ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) override;

private:
    Value character(ESContext& cx, char16_t c) {
        // Code units below 256 come from the table, so charAt and single-argument fromCharCode
        // make no new string for them.
        return c < 256 ? latin1_[c] : cx.newString(std::u16string_view(&c, 1));
    }
    // Requires start <= end <= whole.size(). The whole range returns the original value, a single
    // unit goes through character, and anything else becomes a new string. Example: "abc".slice(1,
    // 2) gives the interned "b".
    Value part(ESContext& cx, const Text& whole, size_t start, size_t end) {
        if (start == 0 && end == whole.size()) return whole.value(cx);
        if (end - start == 1) return character(cx, whole.view()[start]);
        return cx.newString(whole.view().substr(start, end - start));
    }
    Value primitiveOf(ESContext& cx, Value thisValue, const char* message);
    Value fromCharCode(ESContext& cx, const Arguments& args);
    Value textMethod(ESContext& cx, int number, const Text& self, const Arguments& args);
    Value match(ESContext& cx, const Text& self, const Arguments& args);
    Value replace(ESContext& cx, const Text& self, const Arguments& args);
    Value split(ESContext& cx, const Text& self, const Arguments& args);

    Value latin1_[256];
    Value empty_;
    NameId indexName_;
    NameId inputName_;
};

Value StringMethods::callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                                const Arguments& args) {
    switch (method.number) {
        case kConstructor:
            // String() with no argument gives the empty string; otherwise argument 0 is converted
            // to a string.
            return args.empty() ? cx.newString(u"") : cx.toStringValue(args[0]);
        case kFromCharCode:
            return fromCharCode(cx, args);
        case kToString:
            return primitiveOf(cx, thisValue, "String.prototype.toString called on non-String object");
        case kValueOf:
            return primitiveOf(cx, thisValue, "String.prototype.valueOf called on non-String object");
        default:
            break;
    }
    // The remaining methods all read this as text, so a non-string this, such as a number, is
    // converted to its string here.
    Text self(cx, thisValue);
    return textMethod(cx, method.number, self, args);
}

ESClass* StringMethods::construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) {
    // Only String itself constructs, and it makes a wrapper around the converted text.
    if (method.number != kConstructor) return ESClass::construct(cx, method, args);
    Value text = args.empty() ? cx.newString(u"") : cx.toStringValue(args[0]);
    return cx.make<ESPrimitiveWrapper>(cx.prototypeForNew(args.callee()), text);
}

// Only a string, or a wrapper holding a string, is accepted; a wrapper holding a number throws the
// TypeError with the given message.
Value StringMethods::primitiveOf(ESContext& cx, Value thisValue, const char* message) {
    if (thisValue.isString()) return thisValue;
    if (thisValue.isObject() && thisValue.asObject()->kind() == ObjectKind::PrimitiveWrapper) {
        auto* wrapper = static_cast<ESPrimitiveWrapper*>(thisValue.asObject());
        if (wrapper->holdsString()) return wrapper->primitive();
    }
    cx.throwTypeError(message);
}

Value StringMethods::fromCharCode(ESContext& cx, const Arguments& args) {
    // A single argument takes the character table. More arguments are each converted, in order, to
    // one code unit and then joined.
    if (args.size() == 1) return character(cx, cx.toUint16(args[0]));
    std::u16string text;
    text.reserve(args.size());
    for (Value v : args) text += char16_t(cx.toUint16(v));
    return cx.newString(text);
}

Value StringMethods::textMethod(ESContext& cx, int number, const Text& self, const Arguments& args) {
    std::u16string_view s = self.view();
    switch (number) {
        case kCharAt: {
            double position = integerArgument(cx, args, 0);
            // Out of range, including negative positions, gives the empty string rather than an
            // error.
            if (position < 0 || position >= double(s.size())) return empty_;
            return character(cx, s[size_t(position)]);
        }
        case kCharCodeAt: {
            double position = integerArgument(cx, args, 0);
            // Out of range here gives NaN instead.
            if (position < 0 || position >= double(s.size())) return Value::number(NAN);
            return Value::number(s[size_t(position)]);
        }
        case kConcat: {
            std::u16string text(s);
            // String arguments are appended from their views, and the others go through toString,
            // in argument order.
            for (Value v : args) text += v.isString() ? std::u16string(cx.stringView(v)) : cx.toString(v);
            return cx.newString(text);
        }
        case kIndexOf: {
            // The pattern is converted before the start position, following argument order,
            // because conversions can run script.
            Text pattern(cx, args[0]);
            size_t from = clampIndex(integerArgument(cx, args, 1), s.size());
            return Value::number(double(findForward(s, pattern.view(), from)));
        }
        case kLastIndexOf: {
            Text pattern(cx, args[0]);
            // The position goes through numberArgument, not integerArgument, so lastIndexStart
            // receives the number as converted, NaN and fractions included.
            size_t from = lastIndexStart(numberArgument(cx, args, 1), s.size());
            return Value::number(double(findBackward(s, pattern.view(), from)));
        }
        case kLocaleCompare: {
            Text other(cx, args[0]);
            // Compares raw code units; no locale rules apply.
            return Value::number(compareCodeUnits(s, other.view()));
        }
        case kMatch:
            return match(cx, self, args);
        case kReplace:
            return replace(cx, self, args);
        case kSearch: {
            Text pattern(cx, args[0]);
            // A literal search from the start, the same as indexOf without a position.
            return Value::number(double(findForward(s, pattern.view(), 0)));
        }
        case kSlice: {
            double start = integerArgument(cx, args, 0);
            double end = integerArgument(cx, args, 1);
            // integerArgument cannot show whether an end was given, so the flag tells sliceRange
            // that separately.
            TextRange r = sliceRange(start, end, !args[1].isUndefined(), s.size());
            return part(cx, self, r.start, r.end);
        }
        case kSplit:
            return split(cx, self, args);
        case kSubstring: {
            double start = integerArgument(cx, args, 0);
            double end = integerArgument(cx, args, 1);
            TextRange r = substringRange(start, end, !args[1].isUndefined(), s.size());
            return part(cx, self, r.start, r.end);
        }
        case kSubstr: {
            double start = integerArgument(cx, args, 0);
            double count = integerArgument(cx, args, 1);
            TextRange r = substrRange(start, count, !args[1].isUndefined(), s.size());
            return part(cx, self, r.start, r.end);
        }
        case kToLowerCase:
        case kToLocaleLowerCase: {
            std::u16string out;
            // toLowerCaseText returns false when no character changes, and in that case the
            // original string is reused.
            return toLowerCaseText(s, out) ? cx.newString(out) : self.value(cx);
        }
        case kToUpperCase:
        case kToLocaleUpperCase: {
            std::u16string out;
            return toUpperCaseText(s, out) ? cx.newString(out) : self.value(cx);
        }
        case kTrim: {
            std::u16string_view trimmed = trimWhiteSpace(s);
            // trimmed lies inside s, so the pointer difference is its start offset. Example: "  ab
            // " gives start 2 and end 4.
            size_t start = size_t(trimmed.data() - s.data());
            return part(cx, self, start, start + trimmed.size());
        }
        default:
            cx.throwBadSignature();
    }
}

// The pattern is literal text: the result is like a regular-expression match
// without groups, an array holding the matched text with `index` and
// `input`, or null.
Value StringMethods::match(ESContext& cx, const Text& self, const Arguments& args) {
    Text pattern(cx, args[0]);
    ptrdiff_t at = findForward(self.view(), pattern.view(), 0);
    // Example: "hello".match("ll") gives ["ll"] with index 2 and input "hello"; a missing pattern
    // gives null.
    if (at == kNotFound) return Value::null();
    ESArray* result = cx.newArray();
    result->push(cx, part(cx, self, size_t(at), size_t(at) + pattern.size()));
    result->put(cx, indexName_, Value::number(double(at)));
    result->put(cx, inputName_, self.value(cx));
    return Value::object(result);
}

Value StringMethods::replace(ESContext& cx, const Text& self, const Arguments& args) {
    Text pattern(cx, args[0]);
    Value replacement = args[1];
    std::u16string_view s = self.view();
    ptrdiff_t found = findForward(s, pattern.view(), 0);
    // Only the first occurrence is replaced; when there is none, the original string comes back
    // unchanged.
    if (found == kNotFound) return self.value(cx);
    size_t at = size_t(found);
    std::u16string text(s.substr(0, at));
    if (ESContext::isCallable(replacement)) {
        // The whole string, the matched text and the result are held in Rooted while the
        // replacement function runs. It is called with the global object as this and with
        // (matched, position, whole) as arguments.
        Rooted whole(cx, self.value(cx));
        Rooted matched(cx, part(cx, self, at, at + pattern.size()));
        Rooted result(cx, cx.call(replacement, Value::object(cx.global()),
                                  {matched.get(), Value::number(double(at)), whole.get()}));
        // The function's result is converted to a string and put where the match was.
        text += cx.toString(result);
    } else {
        Text pieces(cx, replacement);
        // A replacement that is not a function is converted to text. appendReplacement then gets
        // it together with the subject, the match position and the pattern length.
        appendReplacement(text, pieces.view(), s, at, pattern.size());
    }
    // The text after the first match is copied over unchanged.
    text += s.substr(at + pattern.size());
    return cx.newString(text);
}

Value StringMethods::split(ESContext& cx, const Text& self, const Arguments& args) {
    // An undefined limit means up to 0xFFFFFFFF pieces; otherwise the limit is converted with
    // toUint32.
    uint32_t limit = args[1].isUndefined() ? 0xFFFFFFFFu : cx.toUint32(args[1]);
    ESArray* result = cx.newArray();
    if (args[0].isUndefined()) {
        // With no separator the result is one element, the whole string, unless the limit is 0,
        // which leaves the array empty.
        if (limit > 0) result->push(cx, self.value(cx));
        return Value::object(result);
    }
    Text separator(cx, args[0]);
    std::vector<std::u16string_view> pieces = splitText(self.view(), separator.view(), limit);
    std::vector<Value> values;
    values.reserve(pieces.size());
    for (std::u16string_view piece : pieces) {
        // Each piece views self's text, so its offset is a pointer difference. part then reuses
        // whole-string and one-character values.
        size_t base = size_t(piece.data() - self.view().data());
        values.push_back(part(cx, self, base, base + piece.size()));
    }
    result->assign(cx, std::move(values));
    return Value::object(result);
}

}  // namespace

void installStringBuiltins(ESContext& cx) {
    // One StringMethods object dispatches for the constructor, fromCharCode and every prototype
    // method.
    auto* owner = cx.make<StringMethods>(cx, cx.objectPrototype());
    ESClass* prototype = cx.stringPrototype();
    ESNativeFunction* constructor =
        cx.defineConstructor(owner, {"String", 1, kConstructor, kConstructorMethod}, prototype);
    // fromCharCode has length 0 and takes any number of arguments.
    cx.defineMethods(constructor, owner, "String", {{"fromCharCode", 0, kFromCharCode}});
    // The locale variants have numbers of their own but share the plain cases in textMethod.
    cx.defineMethods(prototype, owner, "String.prototype",
                     {{"toString", 0, kToString},
                      {"valueOf", 0, kValueOf},
                      {"charAt", 1, kCharAt},
                      {"charCodeAt", 1, kCharCodeAt},
                      {"concat", 0, kConcat},
                      {"indexOf", 2, kIndexOf},
                      {"lastIndexOf", 2, kLastIndexOf},
                      {"localeCompare", 1, kLocaleCompare},
                      {"match", 1, kMatch},
                      {"replace", 2, kReplace},
                      {"search", 1, kSearch},
                      {"slice", 2, kSlice},
                      {"split", 2, kSplit},
                      {"substring", 2, kSubstring},
                      {"toLowerCase", 0, kToLowerCase},
                      {"toLocaleLowerCase", 0, kToLocaleLowerCase},
                      {"toUpperCase", 0, kToUpperCase},
                      {"toLocaleUpperCase", 0, kToLocaleUpperCase},
                      {"trim", 0, kTrim},
                      {"substr", 2, kSubstr}});
}

}  // namespace orrin::js
