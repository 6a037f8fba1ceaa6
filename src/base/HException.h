// The general exception of file readers, data links and protocols: it carries
// the message shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace orrin {

class HException : public std::runtime_error {
public:
    explicit HException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A user's cancel: not a failure, so callers report it as "cancelled".
class StudioCancelException : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace orrin
