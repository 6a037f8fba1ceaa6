/*
 * Maps each distinct name to the next sequential id, and returns the same id when the name is
 * interned again.
 */
#include "script/javascript/NameTable.h"

namespace orrin::js {

NameId NameTable::intern(std::u16string_view name) {
    auto found = index_.find(name);
    if (found != index_.end()) return found->second;
    auto id = NameId(names_.size());
    names_.push_back(std::make_unique<std::u16string>(name));
    // The key views the owned copy, because the caller's text may not outlive the call.
    index_.emplace(std::u16string_view(*names_.back()), id);
    return id;
}

int64_t NameTable::find(std::u16string_view name) const {
    auto found = index_.find(name);
    return found == index_.end() ? -1 : int64_t(found->second);
}

}  // namespace orrin::js
