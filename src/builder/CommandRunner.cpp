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
    if (child.ended || child.process.hasOutput()) return;
    int status = -1;
    if (child.process.tryWait(status)) {
        child.ended = true;
        child.status = status;
    }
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
    std::vector<Process::OutputSink> sinks;
    bool pendingExit = false;
    for (auto& [handle, child] : children_) {
        if (child->ended) return;  // a result is waiting to be collected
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

bool commandNeedsShell(std::string_view text) {
    // Macro references are the system's own; what they hold never asks for a shell.
    static constexpr std::string_view kSpecial = "|&;<>()`$\\'*?[#~";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth == 0) break;
            }
            continue;
        }
        if (kSpecial.find(text[i]) != std::string_view::npos) return true;
    }
    // NAME=value before the program is an assignment only a shell understands.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    size_t end = text.find_first_of(" \t", start);
    std::string_view first =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    size_t eq = first.find('=');
    return eq != std::string_view::npos && eq > 0 && first.find('"') == std::string_view::npos;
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

// Expands the macro references of one part of a command text.
std::string expandPart(std::string_view text, const MacroTable& macros, const MacroMap& local) {
    if (text.find('$') == std::string_view::npos) return std::string(text);
    return macros.expand(text, &local);
}

}  // namespace

std::vector<std::string> commandFromText(std::string_view text, const MacroTable& macros,
                                         const MacroMap& local) {
    if (commandNeedsShell(text)) return {"/bin/sh", "-c", expandPart(text, macros, local)};

    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // An unquoted run is expanded and split at blanks; the first piece joins
    // the word being built and the last one stays open for what follows.
    auto addUnquoted = [&](std::string_view run) {
        if (run.empty()) return;
        std::string value = expandPart(run, macros, local);
        std::vector<std::string> pieces = splitCommandWords(value);
        bool leading = !value.empty() && (value.front() == ' ' || value.front() == '\t');
        bool trailing = !value.empty() && (value.back() == ' ' || value.back() == '\t');
        if (pieces.empty()) {
            if (inWord && !value.empty()) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            return;
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 || leading) {
                if (inWord) words.push_back(std::move(word));
                word.clear();
            }
            word += pieces[i];
            inWord = true;
        }
        if (trailing) {
            words.push_back(std::move(word));
            word.clear();
            inWord = false;
        }
    };

    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '"') {
            size_t close = text.find('"', i + 1);
            std::string_view quoted =
                text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
            word += expandPart(quoted, macros, local);
            inWord = true;
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            size_t end = text.find_first_of(" \t\n\r\"", i);
            if (end == std::string_view::npos) end = text.size();
            addUnquoted(text.substr(i, end - i));
            i = end;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace orrin
