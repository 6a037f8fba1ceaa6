// The Array built-in: the constructor and the methods of Array.prototype.
// Every method works on any object with a `length` and index properties;
// arrays without holes take direct paths over their element vector.
#include "script/javascript/BuiltinSort.h"
#include "script/javascript/BuiltinSupport.h"
#include "script/javascript/NumberFormat.h"
#include "script/javascript/StandardLibrary.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orrin::js {

namespace {

enum ArrayMethod {
    kConstructor = 0,
    kToString = 2,
    kToLocaleString,
    kConcat,
    kJoin,
    kPop,
    kPush,
    kReverse,
    kShift,
    kSlice,
    kSort,
};

// The longest string join builds (in 16-bit units, 1 GiB).
constexpr size_t kMaxJoinedLength = size_t(1) << 29;

// Whether `object` has element `index`, its own or inherited. A plain object
// can only hold an index whose decimal name exists, so looking one up never
// interns a name per index (a walk over a huge length would otherwise fill
// the name table).
bool hasElement(ESContext& cx, ESClass* object, uint32_t index) {
    for (ESClass* o = object; o; o = o->prototype()) {
        if (o->isArray()) {
            if (static_cast<ESArray*>(o)->hasIndex(cx, index)) return true;
            continue;
        }
        NameId name;
        bool named = cx.findIndexName(index, name);
        if (o->hasSpecialProperties()) return o->hasProperty(cx, named ? name : cx.indexName(index));
        if (named && o->findOwn(name)) return true;
    }
    return false;
}

void deleteElement(ESContext& cx, ESClass* object, uint32_t index) {
    if (object->isArray()) {
        static_cast<ESArray*>(object)->deleteIndex(cx, index);
        return;
    }
    NameId name;
    if (cx.findIndexName(index, name)) {
        object->deleteProperty(cx, name);
    } else if (object->hasSpecialProperties()) {
        object->deleteProperty(cx, cx.indexName(index));
    }
}

void setLength(ESContext& cx, ESClass* object, double length) {
    if (object->isArray()) {
        static_cast<ESArray*>(object)->setLength(cx, uint32_t(length));
    } else {
        object->put(cx, cx.common().length, Value::number(length));
    }
}

ESArray* packedArray(ESClass* object) {
    if (!object->isArray()) return nullptr;
    auto* array = static_cast<ESArray*>(object);
    return array->isPacked() ? array : nullptr;
}

using Elements = std::vector<std::pair<uint32_t, Value>>;

// Past this many indexes more than the objects hold, the methods walk the
// elements that are there instead of every index.
constexpr size_t kSparseWalk = 4096;

// The indexes below `length` at which `object` has an element, its own or
// inherited, in increasing order, when `length` is far larger than what
// `object` and its prototypes hold (`a.length = 4294967295`): the methods
// then cost what the objects hold. False when a walk over every index is
// as cheap, or when an object on the chain computes its elements (host
// objects), so that only reading each index finds them.
bool sparseIndexes(ESContext& cx, ESClass* object, uint32_t length, std::vector<uint32_t>& indexes) {
    size_t held = 0;
    for (ESClass* o = object; o; o = o->prototype()) {
        if (o->isArray()) {
            held += static_cast<ESArray*>(o)->denseSize();
        } else if (o->hasSpecialProperties()) {
            return false;
        }
        held += o->ownProperties().size();
    }
    if (length <= held + kSparseWalk) return false;
    indexes.clear();
    Elements present;
    for (ESClass* o = object; o; o = o->prototype()) {
        if (o->isArray()) {
            static_cast<ESArray*>(o)->presentElements(cx, length, present);
            for (const auto& element : present) indexes.push_back(element.first);
            continue;
        }
        for (const Property& p : o->ownProperties()) {
            uint32_t i;
            if (cx.nameToArrayIndex(p.name, i) && i < length) indexes.push_back(i);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    cx.spendBudget(indexes.size());
    return true;
}

bool hasOwnElement(ESContext& cx, ESClass* object, uint32_t index) {
    if (object->isArray()) return static_cast<ESArray*>(object)->hasIndex(cx, index);
    NameId name;
    return cx.findIndexName(index, name) && object->findOwn(name);
}

// Deletes the elements of a non-array object at indexes [from, to): in one
// pass over its property table when that is shorter than the range.
void deleteElements(ESContext& cx, ESClass* object, uint32_t from, uint32_t to) {
    if (!object->hasSpecialProperties() && to - from > object->ownProperties().size()) {
        object->removeOwnWhere([&](const Property& p) {
            uint32_t i;
            return !(p.attributes & kDontDelete) && cx.nameToArrayIndex(p.name, i) && i >= from && i < to;
        });
        return;
    }
    cx.spendBudget(to - from);
    for (uint32_t k = from; k < to; ++k) deleteElement(cx, object, k);
}

// Makes `elements` (sorted by index) the own elements of `object` below
// `length`, for methods that move elements of a sparse object: the others
// below `length` are deleted, as the element-by-element moves would.
void replaceOwnElements(ESContext& cx, ESClass* object, uint32_t length, const Elements& elements) {
    if (object->isArray()) {
        static_cast<ESArray*>(object)->replaceElements(cx, elements, length);
        return;
    }
    deleteElements(cx, object, 0, length);
    for (const auto& [index, value] : elements) object->putIndex(cx, index, value);
}

class ArrayMethods final : public ESClass {
public:
    explicit ArrayMethods(ESClass* prototype) : ESClass(prototype) {}

    Value callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                     const Arguments& args) override;
    ESClass* construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) override;

private:
    // Arrays whose join is in progress: an array that contains itself joins
    // as "" the second time instead of recursing without end.
    class JoinGuard {
    public:
        JoinGuard(std::vector<ESClass*>& joining, ESClass* object) : joining_(joining) {
            joining_.push_back(object);
        }
        ~JoinGuard() { joining_.pop_back(); }
        JoinGuard(const JoinGuard&) = delete;
        JoinGuard& operator=(const JoinGuard&) = delete;

    private:
        std::vector<ESClass*>& joining_;
    };

    ESArray* makeArray(ESContext& cx, const Arguments& args);
    Value join(ESContext& cx, ESClass* object, Value separator, bool locale);
    void appendElementText(ESContext& cx, std::u16string& out, Value element, bool locale);
    Value concat(ESContext& cx, ESClass* object, const Arguments& args);
    Value concatSparse(ESContext& cx, ESClass* object, const Arguments& args);
    Value pop(ESContext& cx, ESClass* object);
    Value push(ESContext& cx, ESClass* object, const Arguments& args);
    Value reverse(ESContext& cx, ESClass* object);
    Value shift(ESContext& cx, ESClass* object);
    Value slice(ESContext& cx, ESClass* object, const Arguments& args);
    Value sort(ESContext& cx, ESClass* object, Value comparator);

    std::vector<ESClass*> joining_;
};

ESClass* requireArray(Value thisValue, ESContext& cx, bool locale) {
    if (thisValue.isObject() && thisValue.asObject()->isArray()) return thisValue.asObject();
    if (locale) cx.throwBadSignature();
    cx.throwTypeError("Array.prototype.toString requires an array");
}

Value ArrayMethods::callMethod(ESContext& cx, const MethodDescriptor& method, Value thisValue,
                               const Arguments& args) {
    switch (method.number) {
        case kConstructor:
            return Value::object(makeArray(cx, args));
        case kToString:
            return join(cx, requireArray(thisValue, cx, false), Value(), false);
        case kToLocaleString:
            return join(cx, requireArray(thisValue, cx, true), Value(), true);
        default:
            break;
    }
    // The rest are generic: `this` may be any object (or a primitive,
    // wrapped for the call and kept alive by the root).
    ESClass* object = cx.toObject(thisValue);
    Rooted keep(cx, Value::object(object));
    switch (method.number) {
        case kConcat:
            return concat(cx, object, args);
        case kJoin:
            return join(cx, object, args[0], false);
        case kPop:
            return pop(cx, object);
        case kPush:
            return push(cx, object, args);
        case kReverse:
            return reverse(cx, object);
        case kShift:
            return shift(cx, object);
        case kSlice:
            return slice(cx, object, args);
        case kSort:
            return sort(cx, object, args[0]);
        default:
            cx.throwBadSignature();
    }
}

ESClass* ArrayMethods::construct(ESContext& cx, const MethodDescriptor& method, const Arguments& args) {
    if (method.number != kConstructor) return ESClass::construct(cx, method, args);
    ESArray* array = makeArray(cx, args);
    array->setPrototype(cx.prototypeForNew(args.callee()));
    return array;
}

ESArray* ArrayMethods::makeArray(ESContext& cx, const Arguments& args) {
    if (args.size() == 1 && args[0].isNumber()) {
        double length = args[0].asNumber();
        if (!(length >= 0 && length <= 4294967295.0 && length == std::trunc(length))) {
            cx.throwRangeError("bad length in array constructor");
        }
        return cx.newArray(uint32_t(length));
    }
    ESArray* array = cx.newArray();
    array->assign(cx, std::vector<Value>(args.begin(), args.end()));
    return array;
}

void ArrayMethods::appendElementText(ESContext& cx, std::u16string& out, Value element, bool locale) {
    if (element.isNullish()) return;
    if (element.isString()) {
        out += cx.stringView(element);
    } else if (element.isNumber()) {
        appendNumber(out, element.asNumber());
    } else if (element.isBoolean()) {
        out += element.asBoolean() ? u"true" : u"false";
    } else if (locale) {
        ESClass* object = cx.toObject(element);
        Value function = object->get(cx, cx.intern("toLocaleString"));
        if (!ESContext::isCallable(function)) cx.throwTypeError("not a function object");
        Rooted text(cx, cx.call(function, Value::object(object), {}));
        out += cx.toString(text);
    } else {
        out += cx.toString(element);
    }
}

Value ArrayMethods::join(ESContext& cx, ESClass* object, Value separator, bool locale) {
    uint32_t length = lengthOf(cx, object);
    std::u16string glue = u",";
    if (!separator.isUndefined()) glue = cx.toString(separator);
    if (std::find(joining_.begin(), joining_.end(), object) != joining_.end()) return cx.newString(u"");
    JoinGuard guard(joining_, object);
    // A huge length must not turn into gigabytes of separators: refuse
    // before building any of them.
    if (length > 1 && double(length - 1) * double(glue.size()) > double(kMaxJoinedLength))
        cx.throwRangeError("joined string too long");
    std::u16string text;
    uint32_t separators = 0;  // written so far; element i follows the i-th
    auto separateUpTo = [&](uint32_t count) {
        if (!glue.empty()) {
            cx.reserveMemory((text.size() + size_t(count - separators) * glue.size()) * sizeof(char16_t));
            for (; separators < count; ++separators) text += glue;
        }
        separators = count;
    };
    auto appendAt = [&](uint32_t i) {
        separateUpTo(i);
        appendElementText(cx, text, elementAt(cx, object, i), locale);
        if (text.size() > kMaxJoinedLength) cx.throwRangeError("joined string too long");
        cx.reserveMemory(text.size() * sizeof(char16_t));
    };
    std::vector<uint32_t> indexes;
    if (sparseIndexes(cx, object, length, indexes)) {
        // The missing elements read as undefined, which joins as nothing.
        for (uint32_t i : indexes) appendAt(i);
    } else {
        cx.spendBudget(length);
        for (uint32_t i = 0; i < length; ++i) appendAt(i);
    }
    if (length > 0) separateUpTo(length - 1);
    return cx.newString(text);
}

Value ArrayMethods::concat(ESContext& cx, ESClass* object, const Arguments& args) {
    // No conversions happen here, so nothing can run script and no value
    // needs a root until the result is returned.
    std::vector<Value> values;
    bool holes = false, sparse = false;
    auto gather = [&](Value item) {
        if (!item.isObject() || !item.asObject()->isArray()) {
            values.push_back(item);
            return;
        }
        auto* array = static_cast<ESArray*>(item.asObject());
        if (array->isPacked()) {
            values.insert(values.end(), array->elements().begin(), array->elements().end());
            return;
        }
        if (array->isSparse()) {
            sparse = true;
            return;
        }
        cx.spendBudget(array->length());
        for (uint32_t i = 0; i < array->length(); ++i) {
            if (array->hasIndex(cx, i)) {
                values.push_back(array->getIndex(cx, i));
            } else {
                holes = true;
                values.push_back(Value::internal(nullptr));  // marks the hole until the copy below
            }
        }
    };
    gather(Value::object(object));
    for (Value item : args) gather(item);
    if (sparse) return concatSparse(cx, object, args);
    ESArray* result = cx.newArray();
    if (!holes) {
        result->assign(cx, std::move(values));
        return Value::object(result);
    }
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (values[i].tag() != Tag::Internal) result->putIndex(cx, i, values[i]);
    }
    result->setLength(cx, uint32_t(values.size()));
    return Value::object(result);
}

// concat when an operand is a sparse array: element by element where
// they are present, so that the cost follows what the operands hold.
Value ArrayMethods::concatSparse(ESContext& cx, ESClass* object, const Arguments& args) {
    Elements result, present;
    double length = 0;
    auto gather = [&](Value item) {
        if (!item.isObject() || !item.asObject()->isArray()) {
            if (length >= 4294967295.0) cx.throwRangeError("bad length in array constructor");
            result.emplace_back(uint32_t(length), item);
            length += 1;
            return;
        }
        auto* array = static_cast<ESArray*>(item.asObject());
        if (length + array->length() > 4294967295.0) cx.throwRangeError("bad length in array constructor");
        array->presentElements(cx, array->length(), present);
        cx.spendBudget(present.size());
        for (const auto& [index, value] : present) result.emplace_back(uint32_t(length) + index, value);
        length += array->length();
    };
    gather(Value::object(object));
    for (Value item : args) gather(item);
    ESArray* array = cx.newArray();
    array->replaceElements(cx, result, uint32_t(length));
    return Value::object(array);
}

Value ArrayMethods::pop(ESContext& cx, ESClass* object) {
    uint32_t length = lengthOf(cx, object);
    if (length == 0) {
        setLength(cx, object, 0);
        return Value();
    }
    Value last = object->getIndex(cx, length - 1);
    deleteElement(cx, object, length - 1);
    setLength(cx, object, length - 1);
    return last;
}

Value ArrayMethods::push(ESContext& cx, ESClass* object, const Arguments& args) {
    if (object->isArray()) {
        auto* array = static_cast<ESArray*>(object);
        for (Value v : args) array->push(cx, v);
        return Value::number(array->length());
    }
    double length = lengthOf(cx, object);
    for (Value v : args) {
        object->put(cx, cx.toPropertyName(Value::number(length)), v);
        length += 1;
    }
    setLength(cx, object, length);
    return Value::number(length);
}

Value ArrayMethods::reverse(ESContext& cx, ESClass* object) {
    if (ESArray* array = packedArray(object)) {
        std::vector<Value> values(array->elements().rbegin(), array->elements().rend());
        array->assign(cx, std::move(values));
        return Value::object(object);
    }
    uint32_t length = lengthOf(cx, object);
    if (std::vector<uint32_t> indexes; sparseIndexes(cx, object, length, indexes)) {
        // Element i moves to length - 1 - i and holes stay holes; the middle
        // one of an odd length stays where it is. Nothing here runs script
        // code, so the values need no roots meanwhile.
        Elements reversed;
        reversed.reserve(indexes.size());
        for (auto at = indexes.rbegin(); at != indexes.rend(); ++at) {
            uint32_t to = length - 1 - *at;
            if (to != *at || hasOwnElement(cx, object, to))
                reversed.emplace_back(to, object->getIndex(cx, *at));
        }
        replaceOwnElements(cx, object, length, reversed);
        return Value::object(object);
    }
    cx.spendBudget(length / 2);
    for (uint32_t lower = 0; lower < length / 2; ++lower) {
        uint32_t upper = length - 1 - lower;
        bool hasLower = hasElement(cx, object, lower), hasUpper = hasElement(cx, object, upper);
        Value lowerValue = object->getIndex(cx, lower), upperValue = object->getIndex(cx, upper);
        if (hasUpper) {
            object->putIndex(cx, lower, upperValue);
        } else {
            deleteElement(cx, object, lower);
        }
        if (hasLower) {
            object->putIndex(cx, upper, lowerValue);
        } else {
            deleteElement(cx, object, upper);
        }
    }
    return Value::object(object);
}

Value ArrayMethods::shift(ESContext& cx, ESClass* object) {
    if (ESArray* array = packedArray(object)) {
        if (array->length() == 0) return Value();
        Value first = array->elements()[0];
        std::vector<Value> rest(array->elements().begin() + 1, array->elements().end());
        array->assign(cx, std::move(rest));
        return first;
    }
    uint32_t length = lengthOf(cx, object);
    if (length == 0) {
        setLength(cx, object, 0);
        return Value();
    }
    Value first = object->getIndex(cx, 0);
    if (std::vector<uint32_t> indexes; sparseIndexes(cx, object, length, indexes)) {
        Elements shifted;
        shifted.reserve(indexes.size());
        for (uint32_t i : indexes)
            if (i > 0) shifted.emplace_back(i - 1, object->getIndex(cx, i));
        replaceOwnElements(cx, object, length, shifted);
        setLength(cx, object, length - 1);
        return first;
    }
    cx.spendBudget(length);
    for (uint32_t k = 1; k < length; ++k) {
        if (hasElement(cx, object, k)) {
            object->putIndex(cx, k - 1, object->getIndex(cx, k));
        } else {
            deleteElement(cx, object, k - 1);
        }
    }
    deleteElement(cx, object, length - 1);
    setLength(cx, object, length - 1);
    return first;
}

uint32_t relativePosition(double integer, uint32_t length) {
    if (integer < 0) return uint32_t(std::max(0.0, double(length) + integer));
    return uint32_t(std::min(integer, double(length)));
}

Value ArrayMethods::slice(ESContext& cx, ESClass* object, const Arguments& args) {
    uint32_t length = lengthOf(cx, object);
    uint32_t start = relativePosition(integerArgument(cx, args, 0), length);
    uint32_t end = args[1].isUndefined() ? length : relativePosition(integerArgument(cx, args, 1), length);
    ESArray* result = cx.newArray();
    if (start >= end) return Value::object(result);
    if (ESArray* array = packedArray(object); array && end <= array->length()) {
        result->assign(
            cx, std::vector<Value>(array->elements().begin() + start, array->elements().begin() + end));
        return Value::object(result);
    }
    if (std::vector<uint32_t> indexes; sparseIndexes(cx, object, end, indexes)) {
        Elements taken;
        for (uint32_t i : indexes)
            if (i >= start) taken.emplace_back(i - start, object->getIndex(cx, i));
        result->replaceElements(cx, taken, end - start);
        return Value::object(result);
    }
    cx.spendBudget(end - start);
    for (uint32_t k = start; k < end; ++k) {
        if (hasElement(cx, object, k)) result->putIndex(cx, k - start, object->getIndex(cx, k));
    }
    result->setLength(cx, end - start);
    return Value::object(result);
}

// The elements sort() works on: the present values other than undefined, in
// index order, and the number of undefined ones. Arrays with holes are read
// through their dense part and their few sparse indexes, and sparse objects
// through the elements they hold, so a huge length with little in it costs
// nothing.
uint32_t collectForSort(ESContext& cx, ESClass* object, uint32_t length, std::vector<Value>& present) {
    uint32_t undefinedCount = 0;
    auto take = [&](Value v) {
        if (v.isUndefined()) {
            ++undefinedCount;
        } else {
            present.push_back(v);
        }
    };
    if (ESArray* array = packedArray(object)) {
        for (Value v : array->elements()) take(v);
        return undefinedCount;
    }
    if (object->isArray()) {
        Elements elements;
        static_cast<ESArray*>(object)->presentElements(cx, length, elements);
        cx.spendBudget(elements.size());
        for (const auto& element : elements) take(element.second);
        return undefinedCount;
    }
    if (std::vector<uint32_t> indexes; sparseIndexes(cx, object, length, indexes)) {
        for (uint32_t i : indexes) take(object->getIndex(cx, i));
        return undefinedCount;
    }
    cx.spendBudget(length);
    for (uint32_t k = 0; k < length; ++k) {
        if (hasElement(cx, object, k)) take(object->getIndex(cx, k));
    }
    return undefinedCount;
}

Value ArrayMethods::sort(ESContext& cx, ESClass* object, Value comparator) {
    if (!comparator.isUndefined() && !ESContext::isCallable(comparator)) {
        cx.throwTypeError("Array.prototype.sort argument is not a function");
    }
    uint32_t length = lengthOf(cx, object);
    // Sort a rooted copy; the object is written only once sorting has
    // succeeded, so a comparator that throws leaves it as it was.
    RootedValues present(cx), scratch(cx);
    uint32_t undefinedCount = collectForSort(cx, object, length, present.values());
    std::vector<Value>& values = present.values();
    if (!comparator.isUndefined()) {
        Value global = Value::object(cx.global());
        mergeSort(values, scratch.values(), [&](Value a, Value b) {
            Value order = cx.call(comparator, global, {a, b});
            double d = order.isNumber() ? order.asNumber() : cx.toNumber(order);
            return d > 0;
        });
    } else {
        // Compare by string: convert each value once, then sort positions.
        std::vector<std::u16string> keys;
        keys.reserve(values.size());
        for (Value v : values) keys.push_back(cx.toString(v));
        std::vector<uint32_t> order(values.size()), orderScratch;
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        mergeSort(order, orderScratch, [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
        std::vector<Value>& sorted = scratch.values();
        sorted.clear();
        for (uint32_t i : order) sorted.push_back(values[i]);
        values.swap(sorted);
    }
    // Sorted values, then the undefined ones, then the holes.
    uint32_t filled = uint32_t(values.size()) + undefinedCount;
    values.insert(values.end(), undefinedCount, Value());
    if (object->isArray()) {
        auto* array = static_cast<ESArray*>(object);
        uint32_t finalLength = std::max(length, array->length());
        array->assign(cx, values);
        if (finalLength > filled) array->setLength(cx, finalLength);
        return Value::object(object);
    }
    for (uint32_t k = 0; k < filled; ++k) object->putIndex(cx, k, values[k]);
    deleteElements(cx, object, filled, length);
    return Value::object(object);
}

}  // namespace

void installArrayBuiltins(ESContext& cx) {
    auto* owner = cx.make<ArrayMethods>(cx.objectPrototype());
    ESClass* prototype = cx.arrayPrototype();
    cx.defineConstructor(owner, {"Array", 0, kConstructor, kConstructorMethod}, prototype);
    cx.defineMethods(prototype, owner, "Array.prototype",
                     {{"toString", 0, kToString},
                      {"toLocaleString", 0, kToLocaleString},
                      {"concat", 0, kConcat},
                      {"join", 1, kJoin},
                      {"pop", 0, kPop},
                      {"push", 0, kPush},
                      {"reverse", 0, kReverse},
                      {"shift", 0, kShift},
                      {"slice", 2, kSlice},
                      {"sort", 1, kSort}});
}

}  // namespace orrin::js
