/*
 * Maps each error kind to its constructor name.
 */
#include "script/javascript/ESNativeError.h"

namespace orrin::js {

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Error:
            return "Error";
        case ErrorKind::EvalError:
            return "EvalError";
        case ErrorKind::RangeError:
            return "RangeError";
        case ErrorKind::ReferenceError:
            return "ReferenceError";
        case ErrorKind::SyntaxError:
            return "SyntaxError";
        case ErrorKind::TypeError:
            return "TypeError";
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // integer; it falls back to "Error".
    return "Error";
}

}  // namespace orrin::js
