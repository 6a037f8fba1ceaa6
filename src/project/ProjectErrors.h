// Failures of solution loading and saving, and the callbacks through which
// the front end takes part in them.
#pragma once

#include "base/HException.h"

#include <string>

namespace orrin {

class SolutionLoadError : public HException {
public:
    explicit SolutionLoadError(const std::string& message, std::string detail = {})
        : HException(message), detail_(std::move(detail)) {}
    // More about the cause where there is more (the XML error of a malformed
    // file, the output of a failed load command); empty otherwise.
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

class SolutionSaveError : public HException {
public:
    using HException::HException;
};

// Receives the progress texts of a load ("Loading solution <name>",
// "Executing load commands") and the output of load commands.
class ProjectLoadProgressInterface {
public:
    virtual ~ProjectLoadProgressInterface() = default;
    virtual void progress(const std::string& text) = 0;
    virtual void loadCommandOutput(const std::string& output) {}
    // A problem that did not stop the load (a template error in an imported
    // file, an unreadable property groups file) or a note about it (load
    // commands left out).
    virtual void warning(const std::string& text) {}
};

// Asked when a solution file to be loaded does not exist: returns another
// path to try, or an empty string to give up.
class ProjectFileNotFoundErrorHandler {
public:
    virtual ~ProjectFileNotFoundErrorHandler() = default;
    virtual std::string locate(const std::string& fileName) = 0;
};

// Asked when a templates file named by a solution cannot be found: returns
// another path to use, or an empty string to go on without one.
class TemplateNotFoundErrorHandler {
public:
    virtual ~TemplateNotFoundErrorHandler() = default;
    virtual std::string locate(const std::string& fileName) = 0;
};

// Asked when a save fails: true to try the save again.
class ProjectFileSaveErrorHandler {
public:
    virtual ~ProjectFileSaveErrorHandler() = default;
    virtual bool retry(const std::string& path, const std::string& message) = 0;
};

}  // namespace orrin
