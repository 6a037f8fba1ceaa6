// Sections of a program image: runs of bytes at target addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

// One section of a load file. The initial bytes stay as read; a caller that
// patches a section works on a modifiable copy that can be thrown away again.
class LoadFileSectionInterface {
public:
    virtual ~LoadFileSectionInterface() = default;
    virtual const char* name() const = 0;
    virtual uint32_t address() const = 0;
    virtual uint32_t size() const = 0;
    // The modified copy when `preferModified` is set and one exists, else the
    // initial bytes.
    virtual const uint8_t* data(bool preferModified) const = 0;
    // A modifiable copy of the initial bytes, made on the first call and kept.
    virtual uint8_t* writableData() = 0;
    virtual void discardModifications() = 0;
};

// A section over bytes owned by someone else (the load file or a subclass).
class StandardLoadFileSection : public LoadFileSectionInterface {
public:
    StandardLoadFileSection(std::string name, uint32_t address, uint32_t size, const uint8_t* data);

    const char* name() const override { return name_.c_str(); }
    uint32_t address() const override { return address_; }
    uint32_t size() const override { return size_; }
    const uint8_t* data(bool preferModified) const override;
    uint8_t* writableData() override;
    void discardModifications() override { modified_.reset(); }

protected:
    std::string name_;
    uint32_t address_;
    uint32_t size_;
    const uint8_t* data_;
    std::unique_ptr<uint8_t[]> modified_;
};

// A section that owns its bytes and grows at the end; the text readers build
// their sections this way.
class ExpandingLoadFileSection : public StandardLoadFileSection {
public:
    ExpandingLoadFileSection(std::string name, uint32_t address);

    // Grows the section by `n` bytes and returns them for the caller to fill.
    // The pointer is valid until the next append.
    uint8_t* append(uint32_t n);
    // Gives back spare capacity once the section is complete.
    void shrinkToFit();

private:
    std::vector<uint8_t> buffer_;
};

using LoadFileSections = std::vector<std::unique_ptr<LoadFileSectionInterface>>;

// Running total of the bytes of all sections created in this process; the
// downloader resets it before a download and reads it for progress.
uint64_t loadFileSectionByteCount();
void resetLoadFileSectionByteCount();

}  // namespace orrin
