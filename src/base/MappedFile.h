// A regular file mapped read-only into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orrin {

// For large inputs of which only parts are read (a linker's archives: the
// symbol index, the member headers and the members a link pulls): pages are
// read when first touched and nothing is copied, where reading the whole
// file would copy every byte once. Like every program that maps its inputs,
// a reader can fault if another process truncates the file meanwhile; the
// inputs mapped here are libraries and objects that are not rewritten in
// place (tools replace them by renaming).
class MappedFile {
public:
    // Maps the regular file `path`. Nothing (with errno set) when it cannot
    // be opened, is not a regular file (EINVAL: read such files as streams)
    // or cannot be mapped.
    static std::optional<MappedFile> open(const std::string& path);

    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void unmap();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace orrin
