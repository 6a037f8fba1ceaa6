// A program image as the debugger downloads it: sections of bytes at target
// addresses and an optional entry point.
#pragma once

#include "objfile/LoadFileSection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {

// An address as load-file messages show it: "0x" and eight upper-case hex
// digits (more for the end of the address space).
std::string formatLoadAddress(uint64_t address);

// The range [start, end) as "0x...-0x..." with its last address.
std::string formatLoadRange(uint64_t start, uint64_t end);

class LoadFileInterface {
public:
    LoadFileInterface() = default;
    LoadFileInterface(const LoadFileInterface&) = delete;
    LoadFileInterface& operator=(const LoadFileInterface&) = delete;
    virtual ~LoadFileInterface() = default;

    virtual bool hasEntryPoint() const = 0;
    virtual void setEntryPoint(uint32_t address) = 0;
    virtual uint32_t entryPoint() const = 0;
    // False only for images that need a load address from outside (raw binary).
    virtual bool hasAddressInformation() const = 0;
    virtual void setLoadAddress(uint32_t address) = 0;
    // Replaces all sections by one named "Contiguous section" spanning from the
    // lowest section address to the highest section end, gaps set to `fill`.
    virtual void makeContiguous(uint8_t fill);
    // Sorts the sections by ascending address.
    virtual void sortSections();
    virtual bool isElfFile() const { return false; }
    // Fills the section list; false on failure.
    virtual bool readSections() = 0;

    // The sections, read first when needed. Throws HException
    // "cannot read sections from load file" when reading fails.
    LoadFileSections& sections();

    // Problems the reader found that did not stop it (overlapping records, say),
    // one message each, for the caller to show.
    const std::vector<std::string>& warnings() const { return warnings_; }

    bool isLoaded() const { return loaded_; }
    bool readsOnDemand() const { return readOnDemand_; }
    void setReadOnDemand(bool onDemand) { readOnDemand_ = onDemand; }

protected:
    LoadFileSections sections_;
    bool loaded_ = false;
    bool readOnDemand_ = true;
    std::vector<std::string> warnings_;

private:
    // Bytes of the section made by makeContiguous.
    std::vector<uint8_t> contiguousBytes_;
};

// A load file that carries its entry point itself.
class StandardLoadFile : public LoadFileInterface {
public:
    bool hasEntryPoint() const override { return hasEntryPoint_; }
    void setEntryPoint(uint32_t address) override {
        entryPoint_ = address;
        hasEntryPoint_ = true;
    }
    uint32_t entryPoint() const override { return entryPoint_; }

private:
    uint32_t entryPoint_ = 0;
    bool hasEntryPoint_ = false;
};

}  // namespace orrin
