// The `arguments` object of a call. Its elements below both the number of
// arguments passed and the number of named parameters are the parameters
// themselves: writing `arguments[0]` changes the first parameter and the
// other way round. The parameters live in the call's heap activation, which
// this object keeps alive for as long as a script can reach it.
#pragma once

#include "script/javascript/ESActivation.h"

namespace orrin::js {

class ESArguments final : public ESClass {
public:
    // `mapped` elements share their value with the activation's first slots.
    ESArguments(ESClass* prototype, ESActivation* activation, uint32_t mapped);

    Value get(ESContext& cx, NameId name) override;
    void put(ESContext& cx, NameId name, Value value) override;
    // A deleted element is no longer tied to its parameter.
    bool deleteProperty(ESContext& cx, NameId name) override;

    void trace(Tracer& tracer) override;
    size_t externalBytes() const override { return ESClass::externalBytes() + mapped_.capacity(); }

private:
    // The activation slot that holds the element `name`, or null.
    Value* slotOf(ESContext& cx, NameId name);

    ESActivation* activation_;
    std::vector<bool> mapped_;
};

}  // namespace orrin::js
