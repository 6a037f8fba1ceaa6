/*
 * Stores an uncaught exception's report fields and formats them; setReport fills the fields and
 * derives the description, which report then prefixes with the known location.
 */
#include "script/javascript/ESException.h"

namespace orrin::js {

void ESException::setReport(std::string errorName, std::string errorMessage, std::string scriptName,
                            int line) {
    errorName_ = std::move(errorName);
    errorMessage_ = std::move(errorMessage);
    scriptName_ = std::move(scriptName);
    line_ = line;
    description_ = errorMessage_.empty() ? errorName_ : errorName_ + ": " + errorMessage_;
}

std::string ESException::report() const {
    std::string text;
    if (!scriptName_.empty()) text = scriptName_ + ":";
    if (line_ > 0) text += std::to_string(line_) + ":";
    if (!text.empty()) text += " ";
    return text + description_;
}

}  // namespace orrin::js
