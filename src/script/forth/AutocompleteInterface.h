// Completion of a partly typed word in a console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orrin::forth {

class AutocompleteInterface {
public:
    virtual ~AutocompleteInterface() = default;
    virtual std::vector<std::string> completions(std::string_view prefix) const = 0;
};

}  // namespace orrin::forth
