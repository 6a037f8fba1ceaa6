// The Boolean, Number and String objects: an object holding one primitive
// value. toObject makes them; `new String(s)` etc. make them too. A String
// object has a read-only, non-enumerable `length`.
#pragma once

#include "script/javascript/ESClass.h"

namespace orrin::js {

class ESPrimitiveWrapper final : public ESClass {
public:
    // `primitive` must be a boolean, a number or a string (either tag); the
    // class name is "Boolean", "Number" or "String" accordingly.
    ESPrimitiveWrapper(ESClass* prototype, Value primitive);

    Value primitive() const { return primitive_; }
    bool holdsBoolean() const { return primitive_.isBoolean(); }
    bool holdsNumber() const { return primitive_.isNumber(); }
    bool holdsString() const { return primitive_.isString(); }

    Value get(ESContext& cx, NameId name) override;
    void put(ESContext& cx, NameId name, Value value) override;
    bool hasProperty(ESContext& cx, NameId name) override;
    bool deleteProperty(ESContext& cx, NameId name) override;
    void trace(Tracer& tracer) override;

private:
    Value primitive_;
};

}  // namespace orrin::js
