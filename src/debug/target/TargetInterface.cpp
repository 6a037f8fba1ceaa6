#include "debug/target/TargetInterface.h"

#include "base/HException.h"
#include "debug/target/TargetNumbers.h"
#include "objfile/LoadFileList.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>

namespace orrin {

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
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            size_t index = size_t(pattern[i + 1] - '1');
            if (index < arguments.size()) out += arguments[index];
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
    return TargetInterface::formatAddress(length == 0 ? address : uint32_t(address + (length - 1)));
}

bool sectionIsLoadable(const LoadFileSectionInterface& section) {
    return section.size() != 0 && section.data(true) != nullptr;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Runs endOperation however the operation ends; a failure there must not
// hide the operation's own outcome.
class OperationScope {
public:
    explicit OperationScope(TargetInterface& target) : target_(target) { target_.beginOperation(); }
    ~OperationScope() {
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
    addProperty({"device_type", "", "Device Type: the device the target is"});
}

TargetInterface::~TargetInterface() = default;

// --- settings -------------------------------------------------------------

std::string TargetInterface::property(std::string_view saveName) const {
    auto set = values_.find(saveName);
    if (set != values_.end()) return set->second;
    for (const auto& d : definitions_)
        if (d.saveName == saveName) return d.defaultValue;
    throw HException("unknown target property " + std::string(saveName));
}

void TargetInterface::setProperty(std::string_view saveName, std::string value) {
    bool known = std::any_of(definitions_.begin(), definitions_.end(),
                             [&](const TargetPropertyDefinition& d) { return d.saveName == saveName; });
    if (!known) throw HException("unknown target property " + std::string(saveName));
    values_[std::string(saveName)] = std::move(value);
}

void TargetInterface::setPropertyAssignment(std::string_view assignment) {
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw HException("a target property setting needs PROPERTY=VALUE: " + std::string(assignment));
    setProperty(assignment.substr(0, eq), std::string(assignment.substr(eq + 1)));
}

std::string TargetInterface::propertyText(std::string_view saveName) const {
    std::string value = property(saveName);
    return helper_ ? helper_->expandMacros(value) : value;
}

uint32_t TargetInterface::numericProperty(std::string_view saveName, uint32_t min, uint32_t max) const {
    std::string text = propertyText(saveName);
    std::optional<uint64_t> value = parseTargetNumber(text, max);
    if (!value || *value < min)
        throw HException("invalid " + std::string(saveName) + " '" + text + "' (from " + std::to_string(min) +
                         " to " + std::to_string(max) + ")");
    return uint32_t(*value);
}

void TargetInterface::readProjectSettings() {
    if (!helper_) return;
    for (const auto& d : definitions_) {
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

void TargetInterface::reportProgress(const std::string& text, uint64_t done, uint64_t total) {
    if (listener_ && !listener_->progress(text, done, total)) throw StudioCancelException();
}

TargetMemoryInterface& TargetInterface::connectedMemory() {
    if (!isConnected()) throw HException("target is not connected");
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    if (!memory) throw HException("target has no memory interface");
    return *memory;
}

std::string TargetInterface::formatAddress(uint32_t address) {
    char text[16];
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
    lastError_.clear();
    logMessage(startText);
    try {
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
    return true;
}

bool TargetInterface::rangeOperation(const char* verb, const OperationTexts& end, const char* startText,
                                     uint32_t address, uint32_t length,
                                     const std::function<void(uint32_t, uint32_t)>& action) {
    return runOperation(startText, end, [&] {
        TargetMemoryInterface::requireWithinAddressSpace(address, length);
        const TargetMemoryRange* range =
            getTargetMemoryInterface() ? getTargetMemoryInterface()->memoryRangeAt(address) : nullptr;
        std::string text = fillPlaceholders(std::string(verb) + " %1 of addresses %2 %3 %4",
                                            {byteCount(length), formatAddress(address),
                                             lastAddress(address, length), range ? range->name : "memory"});
        reportProgress(text, 0, length);
        action(address, length);
        reportProgress(text, length, length);
    });
}

bool TargetInterface::eraseAll(MemoryKind kind) {
    const char* start = kind == MemoryKind::Flash    ? "Erasing entire Flash memory"
                        : kind == MemoryKind::EEPROM ? "Erasing entire EEPROM memory"
                                                     : "Erasing all memory";
    return runOperation(start, kEraseTexts, [&] {
        TargetMemoryInterface& memory = connectedMemory();
        if (kind == MemoryKind::EEPROM) {
            bool any = false;
            memory.beginErase();
            for (const auto& r : memory.memoryMap()) {
                if (!sameName(r.name, "EEPROM")) continue;
                any = true;
                if (!memory.eraseRange(r.start, r.length)) throw HException("memory erase failed");
            }
            memory.endErase();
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
            reportProgress(fillPlaceholders("Erasing %1 of addresses %2 %3 %4",
                                            {byteCount(r.length), formatAddress(r.start),
                                             lastAddress(r.start, r.length), r.name}),
                           0, r.length);
            if (!memory.eraseRange(r.start, r.length)) throw HException("memory erase failed");
        }
        memory.endErase();
        if (!any) throw HException("target has no memory named " + memoryName);
    });
}

bool TargetInterface::eraseRange(uint32_t address, uint32_t length) {
    return rangeOperation("Erasing", kEraseTexts, "Erasing memory range", address, length,
                          [&](uint32_t a, uint32_t n) {
                              TargetMemoryInterface& memory = connectedMemory();
                              if (!memory.memoryMap().empty() && !memory.coveredByMemoryMap(a, n))
                                  throw HException("the range " + formatAddress(a) + "-" + lastAddress(a, n) +
                                                   " lies outside the target's memory map");
                              memory.beginErase();
                              bool ok = memory.eraseRange(a, n);
                              memory.endErase();
                              if (!ok) throw HException("memory erase failed");
                          });
}

bool TargetInterface::blankCheck(uint32_t address, uint32_t length) {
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
        if (!any) throw HException("target has no memory named " + memoryName);
    });
}

bool TargetInterface::lockRange(uint32_t address, uint32_t length) {
    return rangeOperation("Locking", kLockTexts, "Locking memory range", address, length,
                          [&](uint32_t a, uint32_t n) { lockMemoryRange(a, n, true); });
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
    return rangeOperation("Unlocking", kUnlockTexts, "Unlocking memory range", address, length,
                          [&](uint32_t a, uint32_t n) { lockMemoryRange(a, n, false); });
}

// --- load files -----------------------------------------------------------

void TargetInterface::checkSections(const std::vector<TargetLoadFile>& files, bool refuseOverlap) {
    if (refuseOverlap) {
        std::vector<LoadFileEntry> entries;
        for (const auto& f : files) entries.push_back({f.loadFile, f.name, false});
        if (loadFilesOverlap(entries))
            throw HException("cannot download multiple load files because they overlap");
    }
    for (const auto& f : files)
        for (const auto& section : f.loadFile->sections())
            if (sectionIsLoadable(*section))
                TargetMemoryInterface::requireWithinAddressSpace(section->address(), section->size());
    TargetMemoryInterface* memory = getTargetMemoryInterface();
    if (!memory || memory->memoryMap().empty()) return;
    for (const auto& f : files) {
        for (const auto& section : f.loadFile->sections()) {
            if (!sectionIsLoadable(*section) || memory->isInMemoryMap(section->address(), section->size()))
                continue;
            throw HException("section " + std::string(*section->name() ? section->name() : "(unnamed)") +
                             " of " + f.name + " at " + formatAddress(section->address()) + "-" +
                             lastAddress(section->address(), section->size()) +
                             " lies outside the target's memory map");
        }
    }
}

bool TargetInterface::loadFileOperation(FileOperation operation, const std::vector<TargetLoadFile>& files) {
    lastError_.clear();
    try {
        for (const auto& f : files) f.loadFile->sections();
        checkSections(files, operation == FileOperation::Download);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        logError(e.what());
        return false;
    }

    const OperationTexts& end = operation == FileOperation::Download ? kDownloadTexts
                                : operation == FileOperation::Verify ? kVerifyTexts
                                                                     : kEraseTexts;
    const char* skipText = operation == FileOperation::Download ? "Not loading section %1"
                           : operation == FileOperation::Verify ? "Not verifying section %1"
                                                                : "Not erasing section %1";
    const char* verb = operation == FileOperation::Download ? "Programming"
                       : operation == FileOperation::Verify ? "Verifying"
                                                            : "Erasing";
    for (const auto& f : files) {
        std::string start = operation == FileOperation::Download ? "Downloading " + f.name + " to " + name_
                            : operation == FileOperation::Verify ? "Verifying " + f.name + " on " + name_
                                                                 : "Erasing " + f.name + " on " + name_;
        uint64_t total = 0;
        for (const auto& section : f.loadFile->sections())
            if (sectionIsLoadable(*section)) total += section->size();
        std::string failure;
        bool ok = runOperation(start.c_str(), end, [&] {
            TargetMemoryInterface& memory = connectedMemory();
            uint64_t done = 0;
            if (operation == FileOperation::Erase) memory.beginErase();
            for (const auto& section : f.loadFile->sections()) {
                const char* sectionName = section->name();
                if (!sectionIsLoadable(*section)) {
                    logMessage(fillPlaceholders(skipText, {sectionName}));
                    continue;
                }
                uint32_t address = section->address(), size = section->size();
                const TargetMemoryRange* range = memory.memoryRangeAt(address);
                std::string memoryName = range ? range->name : "memory";
                std::string text =
                    *sectionName ? fillPlaceholders(std::string(verb) + " %1 of %2 addresses %3 %4 %5",
                                                    {byteCount(size), sectionName, formatAddress(address),
                                                     lastAddress(address, size), memoryName})
                                 : fillPlaceholders(std::string(verb) + " %1 of addresses %2 %3 %4",
                                                    {byteCount(size), formatAddress(address),
                                                     lastAddress(address, size), memoryName});
                reportProgress(text, done, total);
                const uint8_t* data = section->data(true);
                if (operation == FileOperation::Erase) {
                    if (!memory.eraseRange(address, size)) throw HException("memory erase failed");
                    done += size;
                    reportProgress(text, done, total);
                    continue;
                }
                int64_t preferred = operation == FileOperation::Download ? memory.downloadBlockSize()
                                                                         : memory.checksumBlockSize();
                uint32_t block = preferred > 0 ? uint32_t(preferred) : TargetMemoryInterface::kVerifyBlock;
                for (uint32_t offset = 0; offset < size;) {
                    uint32_t n = std::min(size - offset, block);
                    if (operation == FileOperation::Download) {
                        if (!memory.writeForDownload(address + offset, n, data + offset))
                            throw HException("memory write failed at " + formatAddress(address + offset));
                    } else if (!memory.verify(address + offset, n, data + offset)) {
                        failure = "contents differ from " + f.name + " in " +
                                  formatAddress(address + offset) + "-" + lastAddress(address + offset, n) +
                                  (*sectionName ? " (section " + std::string(sectionName) + ")" : "");
                        throw HException(failure);
                    }
                    offset += n;
                    done += n;
                    reportProgress(text, done, total);
                }
            }
            if (operation == FileOperation::Erase) memory.endErase();
            if (operation == FileOperation::Download) memory.finishDownload();
        });
        if (!ok) return false;
    }
    return true;
}

bool TargetInterface::refuseDownload(const std::vector<TargetLoadFile>& files) {
    lastError_.clear();
    try {
        for (const auto& f : files) f.loadFile->sections();
        checkSections(files, true);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        logError(e.what());
        return true;
    }
    return false;
}

bool TargetInterface::eraseLoadFiles(const std::vector<TargetLoadFile>& files) {
    return loadFileOperation(FileOperation::Erase, files);
}

bool TargetInterface::download(const std::vector<TargetLoadFile>& files) {
    return loadFileOperation(FileOperation::Download, files);
}

bool TargetInterface::verify(const std::vector<TargetLoadFile>& files) {
    return loadFileOperation(FileOperation::Verify, files);
}

bool TargetInterface::upload(LoadFileInterface& file, const std::string& fileName) {
    std::string start = "Uploading " + fileName + " from " + name_;
    return runOperation(start.c_str(), kUploadTexts, [&] {
        TargetMemoryInterface& memory = connectedMemory();
        uint64_t total = 0, done = 0;
        for (const auto& section : file.sections()) total += section->size();
        int64_t preferred = memory.readBlockSize();
        uint32_t block = preferred > 0 ? uint32_t(preferred) : TargetMemoryInterface::kVerifyBlock;
        for (const auto& section : file.sections()) {
            uint32_t address = section->address(), size = section->size();
            uint8_t* data = section->writableData();
            std::string text =
                fillPlaceholders("Reading %1 of %2 addresses %3 %4",
                                 {byteCount(size), formatAddress(address), lastAddress(address, size)});
            for (uint32_t offset = 0; offset < size;) {
                uint32_t n = std::min(size - offset, block);
                if (!memory.readBytes(address + offset, n, data + offset))
                    throw HException("memory read failed at " + formatAddress(address + offset));
                offset += n;
                done += n;
                reportProgress(text, done, total);
            }
        }
    });
}

}  // namespace orrin
