// Lists of numbers passed between host code and scripts: the checks and
// conversions that every host method taking or returning an array applies.
#pragma once

#include "script/javascript/ESArray.h"
#include "script/javascript/ESContext.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orrin::js {

// The array a script passed; TypeError "array argument expected" otherwise.
inline ESArray& arrayArgument(ESContext& cx, const Value& value) {
    if (!value.isObject() || !value.asObject()->isArray()) cx.throwTypeError("array argument expected");
    return *static_cast<ESArray*>(value.asObject());
}

// The array's elements, each converted by `convert`. A valueOf run by a
// conversion may shorten or grow the array: elements past its current end are
// not read, and none past the length it had when the call began. A sparse
// array costs what it holds: its holes are converted once.
template <class T, class Convert>
std::vector<T> arrayElements(ESContext& cx, ESArray& array, Convert convert) {
    const uint32_t length = array.length();
    cx.reserveMemory(size_t(length) * sizeof(T));
    if (array.isSparse() && array.holesReadUndefined(cx)) {
        std::vector<T> elements(length, convert(Value()));
        std::vector<std::pair<uint32_t, Value>> present;
        array.presentElements(cx, length, present);
        cx.spendBudget(present.size());
        size_t end = length;
        for (const auto& element : present) {
            if (element.first >= end) break;
            elements[element.first] = convert(array.getIndex(cx, element.first));
            end = std::min<size_t>(length, std::max<size_t>(element.first + 1, array.length()));
        }
        elements.resize(end);
        return elements;
    }
    cx.spendBudget(length);
    std::vector<T> elements;
    elements.reserve(length);
    for (uint32_t i = 0; i < length && i < array.length(); ++i)
        elements.push_back(convert(array.getIndex(cx, i)));
    return elements;
}

// A new script array holding the numbers.
template <class T>
Value numberArrayValue(ESContext& cx, const std::vector<T>& numbers) {
    std::vector<Value> elements;
    elements.reserve(numbers.size());
    for (T n : numbers) elements.push_back(Value::number(double(n)));
    ESArray* array = cx.newArray();
    array->assign(cx, std::move(elements));
    return Value::object(array);
}

}  // namespace orrin::js
