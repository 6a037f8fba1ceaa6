#include "builder/CommandRunner.h"

#include <algorithm>

namespace orrin {

CommandRunner::~CommandRunner() = default;

ProcessRunner::~ProcessRunner() {
    for (auto& [handle, child] : children_)
        if (child->process.running()) child->process.kill();
}

int ProcessRunner::start(const std::vector<std::string>& argv, const std::string& directory) {
    auto child = std::make_unique<Child>();
    ProcessOptions options;
    options.arguments = argv;
    options.workingDirectory = directory;
    options.output = ProcessOptions::Output::CaptureMerged;
    options.outputLimit = outputLimit_;
    options.ownProcessGroup = true;
    options.extraEnvironment = extraEnvironment_;
    child->process.start(options);
    int handle = next_++;
    children_.emplace(handle, std::move(child));
    return handle;
}

void ProcessRunner::reap(Child& child) {
    if (child.ended) return;
    // Waited for as soon as it has exited, whether or not its pipes have
    // closed: a program it left running in the background may hold them
    // open for ever. What the child wrote before it ended is in the pipe and
    // is read now; later output of such a program is not waited for.
    int status = -1;
    if (!child.process.tryWait(status)) return;
    if (child.process.hasOutput()) {
        std::vector<Process::OutputSink> sink{{&child.process, &child.output, &child.output}};
        Process::readOutputs(sink, 0);
        child.process.kill();  // only closes the pipes: the process is gone
    }
    child.ended = true;
    child.status = status;
}

bool ProcessRunner::poll(int handle, std::string& output, int& exitStatus) {
    auto it = children_.find(handle);
    if (it == children_.end()) {
        exitStatus = -1;
        return true;
    }
    Child& child = *it->second;
    reap(child);
    output += child.output;
    child.output.clear();
    if (!child.ended) return false;
    exitStatus = child.status;
    children_.erase(it);
    return true;
}

void ProcessRunner::wait(int timeoutMs) {
    // Every running child's pipes are read, whoever waits: a child whose end
    // is waiting to be collected by another caller must not stop this one's
    // output from being read, or a command that fills its pipe would never
    // end while that caller waits for it.
    std::vector<Process::OutputSink> sinks;
    bool pendingExit = false;
    for (auto& [handle, child] : children_) {
        if (child->ended) continue;
        if (child->process.hasOutput())
            sinks.push_back({&child->process, &child->output, &child->output});
        else
            pendingExit = true;
    }
    // A child whose pipes have closed is about to exit: look again soon.
    Process::readOutputs(sinks, pendingExit ? std::min(timeoutMs, 2) : timeoutMs);
    for (auto& [handle, child] : children_) reap(*child);
}

void ProcessRunner::cancel(int handle) {
    auto it = children_.find(handle);
    if (it != children_.end() && it->second->process.running()) it->second->process.kill();
}

std::vector<std::string> splitCommands(std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
        size_t at = text.find(" && ");
        std::string_view part = text.substr(0, at);
        size_t a = part.find_first_not_of(" \t\r\n");
        if (a != std::string_view::npos) {
            size_t b = part.find_last_not_of(" \t\r\n");
            parts.emplace_back(part.substr(a, b - a + 1));
        }
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 4);
    }
    return parts;
}

namespace {

bool isDefined(std::string_view key, const MacroTable& macros, const MacroMap& local) {
    if (local.find(key) != local.end()) return true;
    if (macros.globalMacros().count(key) || macros.systemMacros().count(key)) return true;
    const auto& dates = MacroTable::dateTimeMacroNames();
    return std::find(dates.begin(), dates.end(), key) != dates.end();
}

// Expands the references of a text one by one. A value that still refers
// to a defined macro cannot be used (values are not expanded again, so a
// macro that refers to itself, or to one that refers back, stays text): it
// is an error rather than text a tool would take literally.
std::string expandChecked(std::string_view text, const MacroTable& macros, const MacroMap& local) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 == text.size() || (text[i + 1] != '(' && text[i + 1] != '$')) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        size_t end = i + 1;
        for (int depth = 0; end < text.size(); ++end) {
            if (text[end] == '(') ++depth;
            if (text[end] == ')' && --depth == 0) break;
        }
        end = std::min(end + 1, text.size());
        std::string_view reference = text.substr(i, end - i);
        std::string value = macros.expand(reference, &local);
        std::string_view ownKey = reference.substr(2, reference.find_first_of(":)", 2) - 2);
        bool fromMacro = isDefined(ownKey, macros, local);
        for (size_t at = fromMacro ? value.find("$(") : std::string::npos; at != std::string::npos;
             at = value.find("$(", at + 2)) {
            size_t keyEnd = value.find_first_of(":)", at + 2);
            std::string_view key = std::string_view(value).substr(
                at + 2, keyEnd == std::string::npos ? keyEnd : keyEnd - at - 2);
            if (isDefined(key, macros, local))
                throw MacroExpansionError("macro " + std::string(reference) + " expands to $(" +
                                          std::string(key) +
                                          "), which is not expanded again (a macro that refers to itself?)");
        }
        out += value;
        i = end - 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> commandFromText(std::string_view text, const MacroTable& macros,
                                         const MacroMap& local) {
    return macroCommandWords(text, [&](std::string_view part) { return expandChecked(part, macros, local); });
}

}  // namespace orrin
