/*
 * Expands $(Name) references in text and reads the size limits that bound an expansion. Each
 * expand call holds one Pass and copies the text, replacing each reference with what lookup finds
 * in the caller's scope chain, then the global map, then the date and time values, then the system
 * map. A reference may carry a fallback after ":" (expanded on a later pass) or "::" (kept
 * literal). Passes repeat while a reference held an inner "$". The size checks throw once the
 * output passes the table's limit.
 */
#include "project/MacroTable.h"

#include "base/SizeSuffix.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orrin {
namespace {

struct Described {
    const char* name;
    const char* description;
};

// The constructor registers each of these with an empty value; defineHostSystemMacros then fills
// the values and keeps these descriptions.
const Described kSystemMacros[] = {
    {"ProductNameShort", "The product name."},
    {"StudioDir", "The install directory of the product."},
    {"StudioUserDir", "The directory containing the user data."},
    {"HomeDir", "Path to users home directory."},
    {"DesktopDir", "Path to users desktop directory."},
    {"DocumentsDir", "Path to users documents directory."},
    {"StudioExeName", "The filename of the studio executable."},
    {"StudioBuildToolExeName", "The filename of the build tool executable."},
    {"StudioBuildToolName", "The name of the build tool executable."},
    {"StudioScriptToolExeName", "The filename of the script tool executable."},
    {"StudioScriptToolName", "The name of the script tool executable."},
    {"StudioSimulatorExeName", "The filename of the simulator executable."},
    {"StudioSimulatorName", "The name of the simulator executable."},
    {"StudioArchiveFileExt", "The filename extension of a studio archive file."},
    {"StudioPackageFileExt", "The filename extension of a studio package file."},
    {"StudioProjectFileExt", "The filename extension of a studio project file."},
    {"StudioSessionFileExt", "The filename extension of a studio session file."},
    {"PackagesDir", "Path to the users packages directory."},
};

// Indexed by tm_mon (0 to 11), so $(Date) spells the month out.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Zero-pads to at least two digits, e.g. 7 gives "07"; the 16-byte buffer holds any int.
std::string twoDigits(int v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// Passes stop when nothing changes, after this many passes, or once the text
// has grown past the size limit: a macro whose value refers back to itself
// through a fallback would otherwise grow without end.
constexpr int kMaxPasses = 64;
// The soft limit is the larger of this and 16 times the input, e.g. 1 MiB for a 100-byte text and
// 16 MiB for a 1 MiB text; passing it ends the rescans without an error.
constexpr size_t kMinSizeLimit = 1u << 20;

}  // namespace

// Lives for one expand call. The clock is read once, so $(Date), $(Time) and $(UnixTime) in one
// text all show the same instant.
struct MacroTable::Pass {
    bool haveTime = false;
    long long now = 0;
    std::tm local{};
};

// Walks from this frame outward, checking each frame's own definitions before its base map, so a
// name defined in a frame hides the same name in that frame's base.
const std::string* MacroScope::find(std::string_view name) const {
    for (const MacroScope* frame = this; frame; frame = frame->parent_) {
        if (!frame->own_.empty()) {
            auto it = frame->own_.find(name);
            if (it != frame->own_.end()) return &it->second;
        }
        if (frame->base_) {
            auto it = frame->base_->find(name);
            if (it != frame->base_->end()) return &it->second;
        }
    }
    return nullptr;
}

// Heterogeneous find lets a string_view look up the name; a std::string key is built only when the
// name is new.
void MacroScope::define(std::string_view name, std::string value) {
    auto it = own_.find(name);
    if (it != own_.end())
        it->second = std::move(value);
    else
        own_.emplace(std::string(name), std::move(value));
}

// The "<=" lets the entry after the last ";" be read. In "A=1;" the second round sees an empty
// entry at the end and skips it. An entry without "=" gets an empty value, and an entry with an
// empty name is dropped.
void parseMacroDefinitions(std::string_view definitions, MacroMap& into) {
    size_t start = 0;
    while (start <= definitions.size()) {
        size_t end = definitions.find(';', start);
        if (end == std::string_view::npos) end = definitions.size();
        std::string_view entry = definitions.substr(start, end - start);
        if (!entry.empty()) {
            size_t eq = entry.find('=');
            std::string name(entry.substr(0, eq));
            std::string value(eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1));
            if (!name.empty()) into[std::move(name)] = std::move(value);
        }
        start = end + 1;
    }
}

// The default clock gives seconds since the epoch; tests replace it through setClock.
MacroTable::MacroTable() : clock_([] { return static_cast<long long>(std::time(nullptr)); }) {
    for (const auto& m : kSystemMacros) system_[m.name] = {"", m.description};
}

const std::vector<std::string>& MacroTable::dateTimeMacroNames() {
    static const std::vector<std::string> names = {"Date",     "DateYear",   "DateMonth",  "DateDay", "Time",
                                                   "TimeHour", "TimeMinute", "TimeSecond", "UnixTime"};
    return names;
}

void MacroTable::defineSystemMacro(const std::string& name, const std::string& value,
                                   const std::string& description) {
    system_[name] = {value, description};
}

void MacroTable::removeGlobalMacro(std::string_view name) {
    auto it = global_.find(name);
    if (it != global_.end()) global_.erase(it);
}

std::string MacroTable::description(std::string_view name) const {
    auto it = system_.find(name);
    return it == system_.end() ? std::string() : it->second.description;
}

// With HOME unset or empty, "/" is used. The user directories are derived from homeDir.
void MacroTable::defineHostSystemMacros(const std::string& installDir) {
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "/";
    std::string userDir = homeDir + "/.orrin";
    // Assigns only the value, so each description from the constructor stays. StudioUserDir must
    // be set before PackagesDir, which expands it through the system tier.
    auto set = [this](const char* name, const std::string& value) { system_[name].value = value; };
    set("ProductNameShort", "Orrin");
    set("StudioDir", installDir);
    set("StudioUserDir", userDir);
    set("HomeDir", homeDir);
    set("DesktopDir", homeDir + "/Desktop");
    set("DocumentsDir", homeDir + "/Documents");
    set("StudioExeName", "orrin");
    set("StudioBuildToolExeName", "orrin");
    set("StudioBuildToolName", "orrin build");
    set("StudioScriptToolExeName", "orrin");
    set("StudioScriptToolName", "orrin script");
    set("StudioSimulatorExeName", "orrin");
    set("StudioSimulatorName", "orrin simulator");
    set("StudioArchiveFileExt", "ovArchive");
    set("StudioPackageFileExt", "ovPackage");
    set("StudioProjectFileExt", "orrinProject");
    set("StudioSessionFileExt", "orrinSession");
    set("PackagesDir", expandSystem("$(StudioUserDir)/packages"));
}

// Keys without a "Date" or "Time" prefix (or "UnixTime") return at once without reading the clock.
// A prefixed key that is not listed below, e.g. "DateFormat", returns false and goes on to the
// system map.
bool MacroTable::dateTimeValue(std::string_view key, Pass& pass, std::string& out) const {
    if (key.size() < 4 || (key.substr(0, 4) != "Date" && key.substr(0, 4) != "Time" && key != "UnixTime"))
        return false;
    if (!pass.haveTime) {
        pass.now = clock_();
        std::time_t t = static_cast<std::time_t>(pass.now);
        localtime_r(&t, &pass.local);
        pass.haveTime = true;
    }
    const std::tm& tm = pass.local;
    // With the clock at 1704164645 in UTC, Date gives "2 January 2024" (the day is not padded) and
    // Time gives "03:04:05".
    if (key == "Date")
        out +=
            std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
    else if (key == "DateYear")
        out += std::to_string(tm.tm_year + 1900);
    else if (key == "DateMonth")
        out += twoDigits(tm.tm_mon + 1);
    else if (key == "DateDay")
        out += twoDigits(tm.tm_mday);
    else if (key == "Time")
        out += twoDigits(tm.tm_hour) + ":" + twoDigits(tm.tm_min) + ":" + twoDigits(tm.tm_sec);
    else if (key == "TimeHour")
        out += twoDigits(tm.tm_hour);
    else if (key == "TimeMinute")
        out += twoDigits(tm.tm_min);
    else if (key == "TimeSecond")
        out += twoDigits(tm.tm_sec);
    else if (key == "UnixTime")
        out += std::to_string(pass.now);
    else
        return false;
    return true;
}

// Appends the value to out and returns true on the first hit, even for an empty value. The date
// and time keys come before system_, so a system macro under one of those names is never reached.
bool MacroTable::lookup(std::string_view key, const MacroScope* local, MacroTiers tiers, Pass& pass,
                        std::string& out) const {
    if (local) {
        if (const std::string* value = local->find(key)) {
            out += *value;
            return true;
        }
    }
    if (includesTier(tiers, MacroTiers::Global)) {
        auto it = global_.find(key);
        if (it != global_.end()) {
            out += it->second;
            return true;
        }
    }
    if (includesTier(tiers, MacroTiers::System)) {
        if (dateTimeValue(key, pass, out)) return true;
        auto it = system_.find(key);
        if (it != system_.end()) {
            out += it->second.value;
            return true;
        }
    }
    return false;
}

// Wraps the map in an outermost scope that reads it in place; with no map the scope is empty.
std::string MacroTable::expand(std::string_view text, const MacroMap* local, MacroTiers tiers) const {
    if (!local) return expand(text, MacroScope(), tiers);
    return expand(text, MacroScope(local), tiers);
}

// 16 << 20 gives "16 MiB", 2048 gives "2 KiB", 1536 gives "1536 bytes".
std::string sizeText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The shift from takeSizeSuffix is applied after the digits are read. The "0x" prefix needs at
// least one digit after it; "0x" alone is read as decimal and fails on "x".
bool parseSizeText(std::string_view text, size_t& bytes) {
    unsigned shift = takeSizeSuffix(text);
    int radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'                  ? c - '0'
                    : radix == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : radix == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
        if (digit < 0) return false;
        value = value * uint64_t(radix) + uint64_t(digit);
        // Keeping the value at or below 2^40 after each digit means the next multiply by 16 plus
        // 15 cannot overflow 64 bits. "99999999999999999999" fails here.
        if (value > (uint64_t(1) << 40)) return false;
    }
    // The 1 TiB cap applies after the shift. For "2000000G" the shift is 30, so the bound is 1024
    // and the value fails; "1G" gives 1 << 30.
    if (value > (uint64_t(1) << 40) >> shift) return false;  // at most 1 TiB
    bytes = size_t(value << shift);
    return true;
}

// The text "0" parses to 0, which setExpansionLimit treats as no limit.
size_t limitFromText(std::string_view text, std::string_view what, size_t fallback) {
    size_t bytes = fallback;
    if (!text.empty() && !parseSizeText(text, bytes))
        throw HException("invalid " + std::string(what) + ": " + std::string(text));
    return bytes;
}

std::string MacroTable::expand(std::string_view text, const MacroScope& local, MacroTiers tiers) const {
    // hardLimit is never below the input size, so an input already over the limit can pass through
    // when nothing grows it. A limit of 0 becomes SIZE_MAX.
    const size_t sizeLimit = std::max(kMinSizeLimit, 16 * text.size());
    const size_t hardLimit = expansionLimit_ ? std::max(expansionLimit_, text.size()) : SIZE_MAX;
    // The message shows at most the first 60 characters of the input.
    auto tooLarge = [&] {
        constexpr size_t kShown = 60;
        std::string shown(text.substr(0, kShown));
        if (text.size() > kShown) shown += "...";
        throw MacroExpansionError("macro expansion of \"" + shown + "\" exceeds the limit of " +
                                  sizeText(hardLimit));
    };
    Pass pass;
    std::string current(text);
    std::string result;
    for (int passes = 1;; ++passes) {
        result.clear();
        result.reserve(current.size() + 64);
        bool rescan = false;
        const size_t n = current.size();
        size_t i = 0;
        while (i < n) {
            size_t dollar = current.find(kIntroducer, i);
            if (dollar == std::string::npos) {
                result.append(current, i, std::string::npos);
                break;
            }
            result.append(current, i, dollar - i);
            char next = dollar + 1 < n ? current[dollar + 1] : '\0';
            // "$$" becomes one "$" in this pass.
            if (next == '$') {
                result += '$';
                i = dollar + 2;
                continue;
            }
            if (next != '(') {
                result += '$';
                i = dollar + 1;
                continue;
            }
            // Collect up to the balancing ")" (or the end of the text).
            size_t start = dollar + 2;
            size_t j = start;
            // Counts parentheses, so in "$(a(b))" the key is "a(b)". With no balancing ")", j
            // reaches the end and the rest of the text is the name.
            int depth = 1;
            bool innerDollar = false;
            for (; j < n; ++j) {
                char c = current[j];
                if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    if (--depth == 0) break;
                } else if (c == kIntroducer) {
                    // An inner "$" (e.g. a fallback "$(X:$(Y))") can leave references in the
                    // replacement, which need another pass.
                    innerDollar = true;
                }
            }
            std::string_view name(current.data() + start, j - start);
            i = j < n ? j + 1 : n;
            if (innerDollar) rescan = true;

            // The key stops at the first colon, e.g. "Undefined:fallback" gives "Undefined". A
            // name without a colon is the whole key.
            size_t colon = name.find(':');
            std::string_view key = name.substr(0, colon);
            if (lookup(key, &local, tiers, pass, result)) {
                if (colon != std::string_view::npos && colon + 1 < name.size() && name[colon + 1] == ':')
                    rescan = false;
            } else if (colon == std::string_view::npos) {
                // A miss without a fallback is written back in full, so an unterminated
                // "$(Undefined" gets its ")".
                result += "$(";
                result += name;
                result += ')';
            } else if (colon + 1 < name.size() && name[colon + 1] == ':') {
                result += name.substr(colon + 2);
                rescan = false;  // a "::" fallback is literal text
            } else {
                result += name.substr(colon + 1);
            }
            // Only references make the text grow.
            if (result.size() > hardLimit) tooLarge();
        }
        // Checks the tail appended after the last reference.
        if (result.size() > hardLimit) tooLarge();
        // Stops when no reference held an inner "$", when the pass changed nothing (e.g.
        // "$(A$(B))" reproduces itself), after 64 passes, or past the soft limit. The swap reuses
        // both buffers for the next pass.
        if (!rescan || result == current || passes >= kMaxPasses || result.size() > sizeLimit) return result;
        current.swap(result);
    }
}

}  // namespace orrin
