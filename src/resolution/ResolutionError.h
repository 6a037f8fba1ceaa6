// A failure that ends the run: carries the exact text for standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace orrin::mkres {

class ResolutionError : public std::runtime_error {
public:
    explicit ResolutionError(const std::string& text) : std::runtime_error(text) {}
    // The text to print as it stands (it carries its own line end).
    std::string text() const { return what(); }
};

}  // namespace orrin::mkres
