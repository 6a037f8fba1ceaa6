// Macros: $(Name) references in property values, project-file attributes and
// command lines, expanded from three tiers — local macros given by the caller
// (build and project macros), global macros set by the user, and system
// macros defined by the environment.
#pragma once

#include "base/HException.h"
#include "base/StringHash.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin {

using MacroMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// One frame of a chain of macro scopes. A frame holds only the macros
// defined in it (and, for the outermost, a map it reads in place); a name
// not found there is looked up in the frame it was opened in. Opening a
// scope therefore copies nothing. A frame must not outlive its parent, and
// a parent gains no definitions while an inner frame is in use, so an inner
// frame sees its parent as it was when the frame was opened.
class MacroScope {
public:
    // The outermost frame over `base` (read in place, may be null).
    explicit MacroScope(const MacroMap* base = nullptr) : base_(base) {}
    // A frame opened inside `parent`. Frames that define nothing are
    // skipped, so lookups cost one probe per frame that defines something.
    explicit MacroScope(const MacroScope* parent)
        : parent_(parent && parent->own_.empty() && !parent->base_ ? parent->parent_ : parent) {}
    // A frame over `base` (read in place) opened inside `parent`.
    MacroScope(const MacroMap* base, const MacroScope* parent) : MacroScope(parent) { base_ = base; }
    MacroScope(const MacroScope&) = delete;
    MacroScope& operator=(const MacroScope&) = delete;

    // The value of `name` in this frame or an enclosing one; null when none.
    const std::string* find(std::string_view name) const;
    // Defines (or redefines) `name` in this frame.
    void define(std::string_view name, std::string value);
    // This frame's own definitions.
    MacroMap& own() { return own_; }

private:
    const MacroScope* parent_ = nullptr;
    const MacroMap* base_ = nullptr;
    MacroMap own_;
};

// An expansion that would grow past the table's limit: a value that doubles
// another, referred to again and again, would otherwise take all memory.
class MacroExpansionError : public HException {
public:
    using HException::HException;
};

// Adds the ";"-separated NAME=VALUE entries of `definitions` to `into`. Each
// entry is split at its first "="; a later entry replaces an earlier one.
void parseMacroDefinitions(std::string_view definitions, MacroMap& into);

// The tiers an expansion looks in besides the caller's local macros.
enum class MacroTiers : uint8_t {
    LocalOnly = 0,
    Global = 1,
    System = 2,
    All = Global | System,
};
constexpr bool includesTier(MacroTiers tiers, MacroTiers tier) {
    return (uint8_t(tiers) & uint8_t(tier)) != 0;
}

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
    // The largest text one expansion may produce (unless its input is
    // larger); real command lines and paths stay far below it.
    static constexpr size_t kDefaultExpansionLimit = size_t(16) << 20;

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

    // The expansion limit in bytes; 0 lifts it.
    void setExpansionLimit(size_t bytes) { expansionLimit_ = bytes; }
    size_t expansionLimit() const { return expansionLimit_; }

    // Expands every reference in `text` from the local macros (`local` may be
    // null) and the given tiers, local first, then global, then system. Throws
    // MacroExpansionError when the result would exceed the expansion limit
    // (checked as each reference is replaced, not only between passes).
    std::string expand(std::string_view text, const MacroMap* local,
                       MacroTiers tiers = MacroTiers::All) const;
    // The same with the local macros of a scope chain.
    std::string expand(std::string_view text, const MacroScope& local,
                       MacroTiers tiers = MacroTiers::All) const;
    std::string expandGlobal(std::string_view text) const { return expand(text, nullptr); }
    std::string expandSystem(std::string_view text) const {
        return expand(text, nullptr, MacroTiers::System);
    }

    // The clock behind the date and time macros (seconds since the epoch);
    // replaceable so that tests can fix the time.
    void setClock(std::function<long long()> clock) { clock_ = std::move(clock); }

private:
    struct Pass;
    bool lookup(std::string_view key, const MacroScope* local, MacroTiers tiers, Pass& pass,
                std::string& out) const;
    bool dateTimeValue(std::string_view key, Pass& pass, std::string& out) const;

    SystemMacroMap system_;
    GlobalMacroMap global_;
    std::function<long long()> clock_;
    size_t expansionLimit_ = kDefaultExpansionLimit;
};

// "16 MiB" for a whole number of MiB or KiB, else the number of bytes.
std::string sizeText(size_t bytes);
// Reads a byte count for a limit: decimal or "0x" hexadecimal, optionally
// followed by K, M or G. False on anything else or past 1 TiB.
bool parseSizeText(std::string_view text, size_t& bytes);
// A limit given on a command line: `fallback` when `text` is empty, else
// parseSizeText's value (0 lifts a limit). Throws HException
// "invalid <what>: <text>".
size_t limitFromText(std::string_view text, std::string_view what, size_t fallback);

}  // namespace orrin
