/*
 * Shared behaviour of targets: named settings, logging and progress, and the memory operations
 * built on a TargetMemoryInterface. Each user-facing operation runs through runOperation. That
 * function logs a start text, brackets the body with beginOperation and endOperation, and records
 * lastError() on cancel or failure, and it always returns a bool in place of throwing. File and
 * range erases, downloads and verifies first build a DownloadPlan and then carry it out in steps:
 * a Planned event, an optional erase step, then the transfer step, with one operation per file.
 * Progress goes to the listener, and a listener that answers false cancels the operation through
 * StudioCancelException.
 */
#include "debug/target/TargetInterface.h"

#include "base/HException.h"
#include "debug/target/TargetNumbers.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>

namespace orrin {

// The log text used for success, for cancel and for failure.
struct TargetInterface::OperationTexts {
    const char* success;
    const char* cancelled;
    const char* failed;
};

namespace {

constexpr TargetInterface::OperationTexts kEraseTexts{"Erase successful", "Erase cancelled", "Erase failed"};
constexpr TargetInterface::OperationTexts kLockTexts{"Lock successful", "Lock cancelled", "Lock failed"};
constexpr TargetInterface::OperationTexts kLockMemoryTexts{"Lock succesful", "Lock cancelled", "Lock failed"};
constexpr TargetInterface::OperationTexts kUnlockTexts{"Unlock successful", "Unlock cancelled",
                                                       "Unlock failed"};
constexpr TargetInterface::OperationTexts kDownloadTexts{"Download successful", "Download cancelled",
                                                         "Download failed"};
constexpr TargetInterface::OperationTexts kVerifyTexts{"Verify successful", "Verify cancelled",
                                                       "Verify failed"};
constexpr TargetInterface::OperationTexts kUploadTexts{"Upload successful", "Upload cancelled",
                                                       "Upload failed"};

// Fills %1, %2, ... of a message; a number without an argument is dropped.
std::string fillPlaceholders(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Only %1 to %9 are placeholders: "%10" is %1 followed by a literal 0, and a lone % or %0
        // is copied unchanged.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            size_t index = size_t(pattern[i + 1] - '1');
            if (index < arguments.size()) out += arguments[index];
            // Skips the digit, so a placeholder with no argument leaves nothing behind.
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string byteCount(uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

std::string lastAddress(uint32_t address, uint32_t length) {
    // The last byte covered: 0x1000 with length 0x100 gives 0x000010FF, and length 0 gives the
    // start address itself.
    return TargetInterface::formatAddress(length == 0 ? address : uint32_t(address + (length - 1)));
}

// "Programming 256 bytes of .text addresses 0x... 0x... FLASH".
std::string sectionText(const char* verb, const PlannedSection& s) {
    const std::string first = TargetInterface::formatAddress(s.address),
                      last = lastAddress(s.address, s.size);
    // Sections without a name leave out the name word, so no empty gap appears in the message.
    return s.name.empty() ? fillPlaceholders(std::string(verb) + " %1 of addresses %2 %3 %4",
                                             {byteCount(s.size), first, last, s.memory})
                          : fillPlaceholders(std::string(verb) + " %1 of %2 addresses %3 %4 %5",
                                             {byteCount(s.size), s.name, first, last, s.memory});
}

bool sameName(std::string_view a, std::string_view b) {
    // Compares case-insensitively over the whole name, so "flash" matches "FLASH" but "FLASH0"
    // does not.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Runs endOperation however the operation ends; a failure there must not
// hide the operation's own outcome.
class OperationScope {
public:
    explicit OperationScope(TargetInterface& target) : target_(target) { target_.beginOperation(); }
    ~OperationScope() {
        // Destructors must not throw, and an end failure must not hide the operation's own
        // exception or result, so it is swallowed.
        try {
            target_.endOperation();
        } catch (...) {
        }
    }

private:
    TargetInterface& target_;
};

}  // namespace

TargetInterface::TargetInterface(std::string name)
    : ESClass(nullptr, "TargetInterface", js::ObjectKind::Host), name_(std::move(name)) {
    // Every target has device_type; subclasses add their own properties in their constructors.
    addProperty({"device_type", "", "Device Type: the device the target is"});
}

TargetInterface::~TargetInterface() = default;

// --- settings -------------------------------------------------------------

std::string TargetInterface::property(std::string_view saveName) const {
    auto set = values_.find(saveName);
    // An explicit value wins, even an empty one; otherwise the definition's default applies.
    if (set != values_.end()) return set->second;
    for (const auto& d : definitions_)
        if (d.saveName == saveName) return d.defaultValue;
    throw HException("unknown target property " + std::string(saveName));
}

void TargetInterface::setProperty(std::string_view saveName, std::string value) {
    bool known = std::any_of(definitions_.begin(), definitions_.end(),
                             [&](const TargetPropertyDefinition& d) { return d.saveName == saveName; });
    // Only defined names are accepted, so a misspelt setting fails instead of being stored unused.
    if (!known) throw HException("unknown target property " + std::string(saveName));
    values_[std::string(saveName)] = std::move(value);
}

void TargetInterface::setPropertyAssignment(std::string_view assignment) {
    // Splits at the first '=', so the value may itself contain '='; "x=" sets x to empty, and "=v"
    // is refused.
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw HException("a target property setting needs PROPERTY=VALUE: " + std::string(assignment));
    setProperty(assignment.substr(0, eq), std::string(assignment.substr(eq + 1)));
}

std::string TargetInterface::propertyText(std::string_view saveName) const {
    std::string value = property(saveName);
    // Without a helper, macros are left as written.
    return helper_ ? helper_->expandMacros(value) : value;
}

uint32_t TargetInterface::numericProperty(std::string_view saveName, uint32_t min, uint32_t max) const {
    std::string text = propertyText(saveName);
    // parseTargetNumber rejects values above max; the min check follows, so "0" with min 1 gives
    // the error that names the range.
    std::optional<uint64_t> value = parseTargetNumber(text, max);
    if (!value || *value < min)
        throw HException("invalid " + std::string(saveName) + " '" + text + "' (from " + std::to_string(min) +
                         " to " + std::to_string(max) + ")");
    return uint32_t(*value);
}

void TargetInterface::readProjectSettings() {
    if (!helper_) return;
    for (const auto& d : definitions_) {
        // Values already set, from the command line for instance, take priority over project
        // settings; empty project values are ignored.
        if (values_.count(d.saveName)) continue;
        std::optional<std::string> value = helper_->projectProperty(d.saveName);
        if (value && !value->empty()) values_[d.saveName] = *value;
    }
}

// --- log and progress -----------------------------------------------------

void TargetInterface::logMessage(const std::string& text) {
    if (helper_) helper_->message(text);
}

void TargetInterface::logError(const std::string& text) {
    if (helper_) helper_->error(text);
}

void TargetInterface::reportProgress(const TargetProgressEvent& event) {
    // A listener answering false stops the operation: runOperation catches the exception and
    // reports it as cancelled.
    if (listener_ && !listener_->progress(event)) throw StudioCancelException();
}

const char* progressKindName(TargetProgressEvent::Kind kind) {
    switch (kind) {
        case TargetProgressEvent::Kind::Planned:
            return "planned";
        case TargetProgressEvent::Kind::Refused:
            return "refused";
        case TargetProgressEvent::Kind::Erasing:
            return "erasing";
        case TargetProgressEvent::Kind::Writing:
            return "writing";
        case TargetProgressEvent::Kind::Verifying:
            return "verifying";
        case TargetProgressEvent::Kind::Reading:
            return "reading";
        case TargetProgressEvent::Kind::Locking:
            return "locking";
        case TargetProgressEvent::Kind::Unlocking:
            return "unlocking";
        case TargetProgressEvent::Kind::Done:
            break;
    }
    // Done and any value outside the named kinds give "done".
    return "done";
}

TargetMemoryInterface& TargetInterface::connectedMemory() {
    // Checked before the memory interface is fetched, so a disconnected target gets this message.
    if (!isConnected()) throw HException("target is not connected");
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    if (!memory) throw HException("target has no memory interface");
    return *memory;
}

std::string TargetInterface::formatAddress(uint32_t address) {
    char text[16];
    // Always eight uppercase hex digits: 0x20000000 gives "0x20000000", 0x1F gives "0x0000001F".
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

std::vector<TargetMemoryRange> TargetInterface::memoryRanges() {
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    return memory ? memory->memoryMap() : std::vector<TargetMemoryRange>{};
}

std::vector<std::string> TargetInterface::description() {
    std::vector<std::string> lines{"Target:      " + name_,
                                   std::string("Connected:   ") + (isConnected() ? "yes" : "no")};
    // The byte order and memory map are shown only while connected.
    if (TargetMemoryInterface* memory = getTargetMemoryInterface(); memory && isConnected()) {
        lines.push_back(std::string("Byte order:  ") +
                        (memory->isBigEndian() ? "big-endian" : "little-endian"));
        for (const auto& r : memory->memoryMap()) {
            std::string line = "Memory:      " + r.name + " " + formatAddress(r.start) + "-" +
                               lastAddress(r.start, r.length) + " (" + byteCount(r.length);
            if (r.erasable) line += ", erase block " + std::to_string(r.eraseBlock);
            lines.push_back(line + ")");
        }
    }
    return lines;
}

// --- whole-memory operations ----------------------------------------------

bool TargetInterface::runOperation(const char* startText, const OperationTexts& end,
                                   const std::function<void()>& body) {
    // Cleared first, so lastError() always describes the latest operation.
    lastError_.clear();
    logMessage(startText);
    try {
        // The scope is inside the try, so endOperation runs before a catch handler logs.
        OperationScope scope(*this);
        body();
    } catch (const StudioCancelException&) {
        lastError_ = end.cancelled;
        logMessage(end.cancelled);
        return false;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        logError(e.what());
        logError(end.failed);
        return false;
    }
    logMessage(end.success);
    // Observers learn of the end; it can no longer be cancelled.
    if (listener_) listener_->progress({TargetProgressEvent::Kind::Done, end.success, 0, 0, 0, 0});
    return true;
}

bool TargetInterface::rangeOperation(const char* verb, TargetProgressEvent::Kind kind,
                                     const OperationTexts& end, const char* startText, uint32_t address,
                                     uint32_t length, const std::function<void(uint32_t, uint32_t)>& action) {
    return runOperation(startText, end, [&] {
        // Checked inside the body, so a range past the address space is recorded and logged as a
        // failure.
        TargetMemoryInterface::requireWithinAddressSpace(address, length);
        const TargetMemoryRange* range =
            getTargetMemoryInterface() ? getTargetMemoryInterface()->memoryRangeAt(address) : nullptr;
        std::string text = fillPlaceholders(std::string(verb) + " %1 of addresses %2 %3 %4",
                                            {byteCount(length), formatAddress(address),
                                             lastAddress(address, length), range ? range->name : "memory"});
        // Reported at 0 and at the full length only; the action itself reports nothing.
        reportProgress(kind, text, address, length, 0, length);
        action(address, length);
        reportProgress(kind, text, address, length, length, length);
    });
}

bool TargetInterface::eraseAll(MemoryKind kind) {
    // Flash and All take the same path below, memory.eraseAll(); only their start text differs.
    const char* start = kind == MemoryKind::Flash    ? "Erasing entire Flash memory"
                        : kind == MemoryKind::EEPROM ? "Erasing entire EEPROM memory"
                                                     : "Erasing all memory";
    return runOperation(start, kEraseTexts, [&] {
        TargetMemoryInterface& memory = connectedMemory();
        if (kind == MemoryKind::EEPROM) {
            bool any = false;
            memory.beginErase();
            for (const auto& r : memory.memoryMap()) {
                // EEPROM is found by name, case-insensitively; every range with that name is
                // erased.
                if (!sameName(r.name, "EEPROM")) continue;
                any = true;
                if (!memory.eraseRange(r.start, r.length)) throw HException("memory erase failed");
            }
            memory.endErase();
            // A map without EEPROM counts as a failure, but only after endErase has run.
            if (!any) throw HException("target has no EEPROM memory");
            return;
        }
        memory.beginErase();
        bool ok = memory.eraseAll();
        memory.endErase();
        if (!ok) throw HException("memory erase all failed");
    });
}

bool TargetInterface::eraseMemory(const std::string& memoryName) {
    std::string start = "Erasing entire " + memoryName + " memory";
    return runOperation(start.c_str(), kEraseTexts, [&] {
        TargetMemoryInterface& memory = connectedMemory();
        bool any = false;
        memory.beginErase();
        for (const auto& r : memory.memoryMap()) {
            if (!sameName(r.name, memoryName)) continue;
            any = true;
            // One progress event per matching range, before its erase; cancelling here stops
            // before that range.
            reportProgress(TargetProgressEvent::Kind::Erasing,
                           fillPlaceholders("Erasing %1 of addresses %2 %3 %4",
                                            {byteCount(r.length), formatAddress(r.start),
                                             lastAddress(r.start, r.length), r.name}),
                           r.start, r.length, 0, r.length);
            if (!memory.eraseRange(r.start, r.length)) throw HException("memory erase failed");
        }
        memory.endErase();
        if (!any) throw HException("target has no memory named " + memoryName);
    });
}

bool TargetInterface::eraseRange(uint32_t address, uint32_t length) {
    // Goes through planning, so the range is checked and widened by DownloadPlan like a file
    // erase.
    return planThenCarryOut(
        [&] { return DownloadPlan::forRange(address, length, getTargetMemoryInterface()); });
}

bool TargetInterface::blankCheck(uint32_t address, uint32_t length) {
    // Not run as an operation: no start or end messages, and a blank range only returns true.
    lastError_.clear();
    try {
        return connectedMemory().blankCheck(address, length);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        logError(e.what());
        return false;
    }
}

void TargetInterface::lockMemoryRange(uint32_t, uint32_t, bool lock) {
    // This implementation supports no locking, so every lock and unlock operation ends as failed
    // with this text.
    throw HException(lock ? "Locking not possible on this target interface"
                          : "Unlocking not possible on this target interface");
}

bool TargetInterface::lockAll(MemoryKind kind) {
    const char* start = kind == MemoryKind::Flash    ? "Locking entire FLASH memory"
                        : kind == MemoryKind::EEPROM ? "Locking entire EEPROM memory"
                                                     : "Locking All Memory";
    return runOperation(start, kLockTexts, [&] {
        for (const auto& r : connectedMemory().memoryMap())
            if (kind == MemoryKind::All || sameName(r.name, kind == MemoryKind::Flash ? "FLASH" : "EEPROM"))
                lockMemoryRange(r.start, r.length, true);
    });
}

bool TargetInterface::lockMemory(const std::string& memoryName) {
    std::string start = "Locking entire " + memoryName + " memory";
    return runOperation(start.c_str(), kLockMemoryTexts, [&] {
        bool any = false;
        for (const auto& r : connectedMemory().memoryMap()) {
            if (!sameName(r.name, memoryName)) continue;
            any = true;
            lockMemoryRange(r.start, r.length, true);
        }
        // A name that matches no range fails after the loop.
        if (!any) throw HException("target has no memory named " + memoryName);
    });
}

bool TargetInterface::lockRange(uint32_t address, uint32_t length) {
    return rangeOperation("Locking", TargetProgressEvent::Kind::Locking, kLockTexts, "Locking memory range",
                          address, length, [&](uint32_t a, uint32_t n) { lockMemoryRange(a, n, true); });
}

bool TargetInterface::unlockAll(MemoryKind kind) {
    const char* start = kind == MemoryKind::Flash    ? "Unlocking entire FLASH memory"
                        : kind == MemoryKind::EEPROM ? "Unlocking entire EEPROM memory"
                                                     : "Unlocking all memory";
    return runOperation(start, kUnlockTexts, [&] {
        for (const auto& r : connectedMemory().memoryMap())
            if (kind == MemoryKind::All || sameName(r.name, kind == MemoryKind::Flash ? "FLASH" : "EEPROM"))
                lockMemoryRange(r.start, r.length, false);
    });
}

bool TargetInterface::unlockMemory(const std::string& memoryName) {
    std::string start = "Unlocking entire " + memoryName + " memory";
    return runOperation(start.c_str(), kUnlockTexts, [&] {
        bool any = false;
        for (const auto& r : connectedMemory().memoryMap()) {
            if (!sameName(r.name, memoryName)) continue;
            any = true;
            lockMemoryRange(r.start, r.length, false);
        }
        if (!any) throw HException("target has no memory named " + memoryName);
    });
}

bool TargetInterface::unlockRange(uint32_t address, uint32_t length) {
    return rangeOperation("Unlocking", TargetProgressEvent::Kind::Unlocking, kUnlockTexts,
                          "Unlocking memory range", address, length,
                          [&](uint32_t a, uint32_t n) { lockMemoryRange(a, n, false); });
}

// --- load files -----------------------------------------------------------

bool TargetInterface::planThenCarryOut(const std::function<DownloadPlan()>& planner) {
    lastError_.clear();
    std::optional<DownloadPlan> plan;
    try {
        plan = planner();
    } catch (const std::exception& e) {
        // Planning failures are recorded like failed operations, but no start message has been
        // logged for them.
        lastError_ = e.what();
        logError(e.what());
        // Observers learn why; nothing is left to cancel.
        if (listener_) listener_->progress({TargetProgressEvent::Kind::Refused, e.what(), 0, 0, 0, 0});
        return false;
    }
    return carryOut(*plan);
}

DownloadPlan TargetInterface::planDownload(const std::vector<TargetLoadFile>& files) {
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    // Flash has to be erased before it takes new bytes; erase only what the
    // files cover (widened to whole blocks).
    return DownloadPlan::forFiles(DownloadPlan::Operation::Download, files, memory,
                                  memory != nullptr && memory->needsErase());
}

bool TargetInterface::carryOut(const DownloadPlan& plan) {
    using Operation = DownloadPlan::Operation;
    const Operation operation = plan.operation();
    const OperationTexts& end = operation == Operation::Download ? kDownloadTexts
                                : operation == Operation::Verify ? kVerifyTexts
                                                                 : kEraseTexts;
    lastError_.clear();
    try {
        bool transfers = operation == Operation::Download || operation == Operation::Verify;
        // The Planned total is the bytes to move for download and verify and the bytes to erase
        // otherwise; a listener can cancel here before anything reaches the target.
        reportProgress(TargetProgressEvent::Kind::Planned, plan.summary(), 0, 0, 0,
                       transfers ? plan.loadedBytes() : plan.eraseBytes());
    } catch (const StudioCancelException&) {
        lastError_ = end.cancelled;
        logMessage(end.cancelled);
        return false;
    }
    switch (operation) {
        case Operation::Download:
            // && stops after a failed erase, so nothing is written into memory that was not
            // cleared.
            return (!plan.erasesFirst() || eraseStep(plan)) && transferStep(plan);
        case Operation::Verify:
            return transferStep(plan);
        case Operation::EraseFiles:
            return eraseStep(plan);
        case Operation::EraseRange:
            break;
    }
    // EraseRange falls out of the switch to the range erase.
    return eraseRangeStep(plan);
}

// The erase of each file's sections, one operation per file as the
// messages name them; a file that has nothing to clear before a download
// is left out.
bool TargetInterface::eraseStep(const DownloadPlan& plan) {
    uint64_t done = 0;
    for (size_t i = 0; i < plan.files().size(); ++i) {
        const std::string& fileName = plan.files()[i].name;
        bool any = false;
        // Checks whether this file has any section marked for erase.
        for (const PlannedSection& s : plan.sections()) any = any || (s.file == i && s.erase);
        // Only in a download is a file with nothing to erase left out; an EraseFiles plan gives
        // every file its own operation.
        if (plan.erasesFirst() && !any) continue;
        std::string start = "Erasing " + fileName + " on " + name_;
        bool ok = runOperation(start.c_str(), kEraseTexts, [&] {
            TargetMemoryInterface& memory = connectedMemory();
            memory.beginErase();
            for (const PlannedSection& s : plan.sections()) {
                if (s.file != i) continue;
                if (s.skipped) {
                    logMessage(fillPlaceholders("Not erasing section %1", {s.name}));
                    continue;
                }
                if (!s.erase) continue;
                std::string text = sectionText("Erasing", s);
                // Reported before the zero-length check, so an empty erase still shows its
                // message.
                reportProgress(TargetProgressEvent::Kind::Erasing, text, s.eraseStart, s.eraseLength, done,
                               plan.eraseBytes());
                if (s.eraseLength == 0) continue;
                if (!memory.eraseRange(s.eraseStart, s.eraseLength)) throw HException("memory erase failed");
                // done runs over every file, so progress counts toward the plan's total erase
                // bytes.
                done += s.eraseLength;
                reportProgress(TargetProgressEvent::Kind::Erasing, text, s.eraseStart, s.eraseLength, done,
                               plan.eraseBytes());
            }
            memory.endErase();
        });
        // The first failing or cancelled file ends the step; later files are not touched.
        if (!ok) return false;
    }
    return true;
}

// Writes (download) or compares (verify) each file's sections in blocks
// the memory prefers.
bool TargetInterface::transferStep(const DownloadPlan& plan) {
    const bool download = plan.operation() == DownloadPlan::Operation::Download;
    const OperationTexts& end = download ? kDownloadTexts : kVerifyTexts;
    const auto kind = download ? TargetProgressEvent::Kind::Writing : TargetProgressEvent::Kind::Verifying;
    uint64_t done = 0;
    for (size_t i = 0; i < plan.files().size(); ++i) {
        const std::string& fileName = plan.files()[i].name;
        std::string start =
            download ? "Downloading " + fileName + " to " + name_ : "Verifying " + fileName + " on " + name_;
        bool ok = runOperation(start.c_str(), end, [&] {
            TargetMemoryInterface& memory = connectedMemory();
            int64_t preferred = download ? memory.downloadBlockSize() : memory.checksumBlockSize();
            // The memory's preferred block size, download or checksum; 0 or less means
            // kVerifyBlock.
            uint32_t block = preferred > 0 ? uint32_t(preferred) : TargetMemoryInterface::kVerifyBlock;
            for (const PlannedSection& s : plan.sections()) {
                if (s.file != i) continue;
                if (s.skipped) {
                    logMessage(fillPlaceholders(
                        download ? "Not loading section %1" : "Not verifying section %1", {s.name}));
                    continue;
                }
                std::string text = sectionText(download ? "Programming" : "Verifying", s);
                reportProgress(kind, text, s.address, s.size, done, plan.loadedBytes());
                for (uint32_t offset = 0; offset < s.size;) {
                    // A 3000-byte section with 1024-byte blocks goes as 1024, 1024 and 952 bytes.
                    uint32_t n = std::min(s.size - offset, block);
                    if (download) {
                        if (!memory.writeForDownload(s.address + offset, n, s.data + offset))
                            throw HException("memory write failed at " + formatAddress(s.address + offset));
                    } else if (!memory.verify(s.address + offset, n, s.data + offset)) {
                        // Names the failing block, such as "contents differ from app.hex in
                        // 0x00000400-0x000007FF (section .text)".
                        throw HException("contents differ from " + fileName + " in " +
                                         formatAddress(s.address + offset) + "-" +
                                         lastAddress(s.address + offset, n) +
                                         (s.name.empty() ? "" : " (section " + s.name + ")"));
                    }
                    offset += n;
                    done += n;
                    reportProgress(kind, text, s.address, s.size, done, plan.loadedBytes());
                }
            }
            // Called once per file after all its sections; not reached if a block fails.
            if (download) memory.finishDownload();
        });
        if (!ok) return false;
    }
    return true;
}

bool TargetInterface::eraseRangeStep(const DownloadPlan& plan) {
    // Takes the plan's first section as the range to erase.
    const PlannedSection& s = plan.sections().front();
    return rangeOperation("Erasing", TargetProgressEvent::Kind::Erasing, kEraseTexts, "Erasing memory range",
                          s.address, s.size, [&](uint32_t a, uint32_t n) {
                              TargetMemoryInterface& memory = connectedMemory();
                              memory.beginErase();
                              bool ok = memory.eraseRange(a, n);
                              memory.endErase();
                              if (!ok) throw HException("memory erase failed");
                          });
}

bool TargetInterface::eraseLoadFiles(const std::vector<TargetLoadFile>& files) {
    return planThenCarryOut([&] {
        // No needsErase argument is passed here, unlike planDownload.
        return DownloadPlan::forFiles(DownloadPlan::Operation::EraseFiles, files, getTargetMemoryInterface());
    });
}

bool TargetInterface::download(const std::vector<TargetLoadFile>& files) {
    return planThenCarryOut([&] {
        return DownloadPlan::forFiles(DownloadPlan::Operation::Download, files, getTargetMemoryInterface());
    });
}

bool TargetInterface::verify(const std::vector<TargetLoadFile>& files) {
    return planThenCarryOut([&] {
        return DownloadPlan::forFiles(DownloadPlan::Operation::Verify, files, getTargetMemoryInterface());
    });
}

bool TargetInterface::upload(LoadFileInterface& file, const std::string& fileName) {
    std::string start = "Uploading " + fileName + " from " + name_;
    return runOperation(start.c_str(), kUploadTexts, [&] {
        TargetMemoryInterface& memory = connectedMemory();
        uint64_t total = 0, done = 0;
        // The total is summed first so that each progress event can show done against the whole
        // upload.
        for (const auto& section : file.sections()) total += section->size();
        int64_t preferred = memory.readBlockSize();
        uint32_t block = preferred > 0 ? uint32_t(preferred) : TargetMemoryInterface::kVerifyBlock;
        for (const auto& section : file.sections()) {
            uint32_t address = section->address(), size = section->size();
            // Target bytes are read straight into the section's own buffer, which the caller then
            // writes out.
            uint8_t* data = section->writableData();
            std::string text =
                fillPlaceholders("Reading %1 of %2 addresses %3 %4",
                                 {byteCount(size), formatAddress(address), lastAddress(address, size)});
            for (uint32_t offset = 0; offset < size;) {
                // Reads in the memory's preferred read block, or kVerifyBlock when it gives none.
                uint32_t n = std::min(size - offset, block);
                if (!memory.readBytes(address + offset, n, data + offset))
                    throw HException("memory read failed at " + formatAddress(address + offset));
                offset += n;
                done += n;
                // Reported after each block, so a listener can cancel in the middle of a section.
                reportProgress(TargetProgressEvent::Kind::Reading, text, address, size, done, total);
            }
        }
    });
}

}  // namespace orrin
