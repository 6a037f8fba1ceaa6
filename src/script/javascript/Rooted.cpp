/*
 * Keeps script values reachable for the collector while C++ holds them. Scoped roots push
 * themselves onto the context's root stack and restore the previous head when destroyed, so they
 * must be destroyed in reverse order. Persistent handles sit in a doubly linked list and can
 * unlink in any order.
 */
#include "script/javascript/Rooted.h"

#include "script/javascript/ESContext.h"

namespace orrin::js {

RootBase::RootBase(ESContext& cx) : cx_(cx), previous_(cx.roots_) {
    cx.roots_ = this;
}

RootBase::~RootBase() {
    cx_.roots_ = previous_;
}

void Rooted::traceRoot(Tracer& tracer) const {
    tracer.mark(value_);
}

void RootedValues::traceRoot(Tracer& tracer) const {
    tracer.markAll(values_);
}

Persistent::Persistent(ESContext& cx, Value value) : cx_(cx), value_(value), next_(cx.persistents_) {
    if (next_) next_->previous_ = this;
    cx.persistents_ = this;
}

Persistent::~Persistent() {
    if (previous_)
        previous_->next_ = next_;
    else
        cx_.persistents_ = next_;
    if (next_) next_->previous_ = previous_;
}

}  // namespace orrin::js
