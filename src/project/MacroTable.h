// Macros: $(Name) references in property values, project-file attributes and
// command lines, expanded from three tiers — local macros given by the caller
// (build and project macros), global macros set by the user, and system
// macros defined by the environment.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MacroMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Adds the ";"-separated NAME=VALUE entries of `definitions` to `into`. Each
// entry is split at its first "="; a later entry replaces an earlier one.
void parseMacroDefinitions(std::string_view definitions, MacroMap& into);

class MacroTable {
public:
    struct SystemMacro {
        std::string value;
        std::string description;
    };

    // Registers the system macros with their descriptions (empty values until
    // the host defines them) and the date and time macros.
    MacroTable();

    static constexpr char kIntroducer = '$';

    void defineSystemMacro(const std::string& name, const std::string& value, const std::string& description);
    void setGlobalMacro(const std::string& name, const std::string& value) { global_[name] = value; }
    void removeGlobalMacro(std::string_view name);

    using SystemMacroMap = std::map<std::string, SystemMacro, std::less<>>;
    using GlobalMacroMap = std::map<std::string, std::string, std::less<>>;
    const SystemMacroMap& systemMacros() const { return system_; }
    const GlobalMacroMap& globalMacros() const { return global_; }

    // Gives the system macros their values on this host: `installDir` is the
    // product's install directory; user directories come from HOME.
    void defineHostSystemMacros(const std::string& installDir);
    // The description of a system or date macro; empty when there is none.
    std::string description(std::string_view name) const;
    static const std::vector<std::string>& dateTimeMacroNames();

    // Expands every reference in `text`. `local` may be null.
    std::string expand(std::string_view text, const MacroMap* local, bool useGlobal, bool useSystem) const;
    std::string expandGlobal(std::string_view text) const { return expand(text, nullptr, true, true); }
    std::string expandSystem(std::string_view text) const { return expand(text, nullptr, false, true); }

    // The clock behind the date and time macros (seconds since the epoch);
    // replaceable so that tests can fix the time.
    void setClock(std::function<long long()> clock) { clock_ = std::move(clock); }

private:
    struct Pass;
    bool lookup(std::string_view key, const MacroMap* local, bool useGlobal, bool useSystem, Pass& pass,
                std::string& out) const;
    bool dateTimeValue(std::string_view key, Pass& pass, std::string& out) const;

    SystemMacroMap system_;
    GlobalMacroMap global_;
    std::function<long long()> clock_;
};

}  // namespace orrin
