// A regular file mapped read-only into memory.
#pragma once

#include "base/UniqueMapping.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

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

    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(mapping_.data()), mapping_.size()};
    }

private:
    explicit MappedFile(UniqueMapping mapping) : mapping_(std::move(mapping)) {}

    UniqueMapping mapping_;
};

}  // namespace orrin
