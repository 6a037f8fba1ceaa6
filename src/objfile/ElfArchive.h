// An ar archive of ELF objects: its symbol index and its members. An archive
// with a symbol index has its member headers read as the index leads to
// them (a link looks at a few members of a C library's thousand), one
// without has them read when it is opened; a member's bytes are decoded as
// ELF only when they are asked for.
#pragma once

#include "base/HException.h"
#include "base/MappedFile.h"
#include "base/NameIndex.h"
#include "objfile/ElfFile.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orrin {

inline constexpr std::string_view kArchiveMagic = "!<arch>\n";

// True when `bytes` begin with kArchiveMagic.
bool isArchive(std::span<const uint8_t> bytes);

// A member name that cannot be read. Its message is the whole text users see
// ("invalid long names table offset 12", "invalid archive file name"), not a
// detail of a larger error.
class ArchiveNameError : public HException {
public:
    using HException::HException;
};

struct ArchiveMember {
    uint32_t headerOffset = 0;  // of the 60-byte header, from the start of the archive
    uint32_t dataOffset = 0;    // of the member's bytes
    uint32_t size = 0;
    std::string name;
};

class ElfArchive {
public:
    // Reads the index and the long-name table of an archive whose bytes
    // begin with kArchiveMagic, and, without an index, every member header.
    // Throws HException for an index, a member or a member header that runs
    // past the end of the archive, or a member the index names that is
    // missing from a cut archive, and ArchiveNameError for a bad member name.
    ElfArchive(std::string path, std::vector<uint8_t> bytes);
    // The same over a mapped file: a link reads the index and a few members
    // of large libraries, so only those pages are read.
    ElfArchive(std::string path, MappedFile file);
    ~ElfArchive();
    ElfArchive(const ElfArchive&) = delete;
    ElfArchive& operator=(const ElfArchive&) = delete;

    const std::string& path() const { return path_; }
    // Every member in archive order; reads the member headers not read yet
    // (and throws as the constructor does for them).
    const std::vector<ArchiveMember>& members() const;
    // The member the index names for `symbol` (first occurrence), or null
    // when the index does not know it or no member starts at that offset.
    const ArchiveMember* memberForSymbol(std::string_view symbol) const;
    // The member whose header or data starts at `offset`, or null.
    const ArchiveMember* memberAt(uint32_t offset) const;
    // Symbol name and member header offset, first occurrence of each name, in index order.
    std::span<const std::pair<std::string_view, uint32_t>> symbolIndex() const { return indexEntries_; }

    std::span<const uint8_t> data(const ArchiveMember& member) const {
        return {bytes_.data() + member.dataOffset, member.size};
    }
    // The member decoded as an ELF object (its symbol collections not built),
    // on first use; null when the member is not an ELF object. Throws
    // HException for the member's ELF errors, named by the member's name.
    const ElfFile* object(const ArchiveMember& member);

private:
    struct Header {
        std::string_view name;  // the 16-character name field
        uint32_t dataOffset;
        uint32_t size;
    };
    void readIndexAndNames();
    // Whether a member starts at `pos`; throws for a header cut by the end.
    bool hasMemberAt(size_t pos) const;
    void readAllMembers() const;
    // The member whose header starts at `offset`, read on first use; null
    // when no member header starts there.
    const ArchiveMember* memberWithHeaderAt(uint32_t offset) const;
    Header readHeader(size_t pos) const;
    size_t readSymbolIndex(const Header& header);
    std::string memberName(std::string_view field) const;
    size_t afterData(const Header& header, bool evenPadding) const;
    void checkIndexedMembersPresent() const;

    std::string path_;
    std::vector<uint8_t> ownedBytes_;  // or
    MappedFile mappedBytes_;
    std::span<const uint8_t> bytes_;  // the archive, from one of the two
    // The symbol index, names in the archive's bytes, first occurrence of
    // each name; a library's index holds up to a hundred thousand names.
    std::vector<std::pair<std::string_view, uint32_t>> indexEntries_;
    NameIndex symbolIndex_;  // into indexEntries_
    auto indexedName() const {
        return [this](uint32_t number) { return indexEntries_[number - 1].first; };
    }
    uint32_t lastIndexedOffset_ = 0;  // the highest member offset the index names
    std::string_view longNames_;
    size_t firstMemberOffset_ = 0;                // after the index and the long-name table
    mutable std::vector<ArchiveMember> members_;  // all of them, once read
    mutable bool allMembersRead_ = false;
    mutable std::deque<ArchiveMember> membersFound_;  // read one by one through the index
    mutable std::unordered_map<uint32_t, const ArchiveMember*> membersByOffset_;  // by header offset
    // By header offset, once decoded; null for a member that is not ELF.
    std::unordered_map<uint32_t, std::unique_ptr<ElfFile>> objects_;
};

}  // namespace orrin
