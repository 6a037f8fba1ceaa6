// Interned property and variable names. Each distinct name gets a small,
// stable index, so that objects and instructions refer to names by integer
// and name comparison is an integer comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin::js {

using NameId = uint32_t;

class NameTable {
public:
    NameTable() = default;
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    NameId intern(std::u16string_view name);
    // The index of `name`, or -1 when it has never been interned.
    int64_t find(std::u16string_view name) const;
    const std::u16string& text(NameId id) const { return *names_[id]; }
    size_t size() const { return names_.size(); }

private:
    // Entries own their text through unique_ptr so that the views used as map
    // keys stay valid when the vector grows.
    std::vector<std::unique_ptr<std::u16string>> names_;
    std::unordered_map<std::u16string_view, NameId> index_;
};

}  // namespace orrin::js
