// One entry of a package archive: its name, size, mode and time, and where
// its bytes are (in the opened archive, in a file on disk, or in memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrin {

class PackageArchiveFile {
public:
    enum class Kind : uint32_t {
        InArchive = 1,  // at `offset` in the opened archive's decompressed stream
        OnDisk = 2,     // the file at `sourcePath`
        InMemory = 3,   // `data`
    };

    // The permission and file-type bits taken from a file that is added.
    static constexpr uint32_t kModeMask = 0xe1ff;
    // Write permission for owner, group and other.
    static constexpr uint32_t kWriteBits = 0x92;

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const std::string& sourcePath() const { return sourcePath_; }
    uint32_t offset() const { return offset_; }
    uint32_t size() const { return size_; }
    uint32_t mode() const { return mode_; }
    // Seconds since 1970-01-01 UTC.
    int64_t modificationTime() const { return modificationTime_; }
    bool isReadOnly() const { return (mode_ & kWriteBits) == 0; }
    const std::vector<uint8_t>& data() const { return data_; }

    // The mark used by PackageArchive::extractSelected.
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }

private:
    friend class PackageArchive;
    explicit PackageArchiveFile(std::string name) : name_(std::move(name)) {}

    Kind kind_ = Kind::InMemory;
    std::string name_;
    std::string sourcePath_;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
    uint32_t mode_ = 0;
    int64_t modificationTime_ = 0;
    bool selected_ = false;
    std::vector<uint8_t> data_;
};

}  // namespace orrin
