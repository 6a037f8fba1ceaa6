// Error objects: Error and its five subclasses. Each has `name` (on its
// prototype) and `message` (own, when given).
#pragma once

#include "script/javascript/ESClass.h"

namespace orrin::js {

enum class ErrorKind : uint8_t { Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError };
constexpr int kErrorKindCount = 6;

// "Error", "TypeError", ...
const char* errorKindName(ErrorKind kind);

class ESNativeError : public ESClass {
public:
    ESNativeError(ESClass* prototype, ErrorKind kind)
        : ESClass(prototype, "Error", ObjectKind::Error), kind_(kind) {}
    ErrorKind errorKind() const { return kind_; }

private:
    ErrorKind kind_;
};

// The subclasses differ only in kind; they exist so that natives and hosts
// can name them.
class ESNativeEvalError final : public ESNativeError {
public:
    explicit ESNativeEvalError(ESClass* prototype) : ESNativeError(prototype, ErrorKind::EvalError) {}
};
class ESNativeRangeError final : public ESNativeError {
public:
    explicit ESNativeRangeError(ESClass* prototype) : ESNativeError(prototype, ErrorKind::RangeError) {}
};
class ESNativeReferenceError final : public ESNativeError {
public:
    explicit ESNativeReferenceError(ESClass* prototype)
        : ESNativeError(prototype, ErrorKind::ReferenceError) {}
};
class ESNativeSyntaxError final : public ESNativeError {
public:
    explicit ESNativeSyntaxError(ESClass* prototype) : ESNativeError(prototype, ErrorKind::SyntaxError) {}
};
class ESNativeTypeError final : public ESNativeError {
public:
    explicit ESNativeTypeError(ESClass* prototype) : ESNativeError(prototype, ErrorKind::TypeError) {}
};

}  // namespace orrin::js
