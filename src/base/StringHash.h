// A hash for maps keyed by std::string that can be searched with a
// std::string_view (or a literal) without building a string first.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace orrin {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace orrin
