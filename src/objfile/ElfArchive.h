// An ar archive of ELF objects: its symbol index and its members. Opening it
// reads every member header and name and decodes every ELF member's headers,
// so that a damaged archive is refused whole rather than read as if it were
// whole; symbol lookups go through a flat hash index of the symbol table.
#pragma once

#include "base/HException.h"
#include "base/MappedFile.h"
#include "base/NameIndex.h"
#include "objfile/ElfFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orrin {

// The view names one array, not a string literal: copies of a literal differ
// between translation units, and a compiler may take begin() from one and
// end() from another, which made comparing with the magic read past its end.
inline constexpr char kArchiveMagicText[] = "!<arch>\n";
inline constexpr std::string_view kArchiveMagic{kArchiveMagicText, sizeof kArchiveMagicText - 1};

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
    // Reads the index, the long-name table and every member of an archive
    // whose bytes begin with kArchiveMagic, and decodes each ELF member's
    // headers. Throws HException for an index, a member or a member header
    // that runs past the end of the archive, a member the index names that
    // is missing from a cut archive, or a member's ELF errors (named by the
    // member's name), and ArchiveNameError for a bad member name.
    ElfArchive(std::string path, std::vector<uint8_t> bytes);
    // The same over a mapped file, read in place: the symbols of a large
    // library's members are read only for the few a link pulls.
    ElfArchive(std::string path, MappedFile file);
    ~ElfArchive();
    ElfArchive(const ElfArchive&) = delete;
    ElfArchive& operator=(const ElfArchive&) = delete;

    const std::string& path() const { return path_; }
    // Every member in archive order.
    const std::vector<ArchiveMember>& members() const { return members_; }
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
    // The member decoded as an ELF object (its symbol collections not
    // built); null when the member is not an ELF object or is a 64-bit one.
    const ElfFile* object(const ArchiveMember& member) const;
    // Whether the member is a 64-bit ELF object, which is not decoded (a
    // 32-bit link that pulls one must refuse it).
    bool isObject64(const ArchiveMember& member) const;

private:
    struct Header {
        std::string_view name;  // the 16-character name field
        uint32_t dataOffset;
        uint32_t size;
    };
    void read();
    // Whether a member starts at `pos`; throws for a header cut by the end.
    bool hasMemberAt(size_t pos) const;
    Header readHeader(size_t pos) const;
    size_t readSymbolIndex(const Header& header);
    void readMembers(size_t pos);
    std::string memberName(std::string_view field) const;
    size_t afterData(const Header& header, bool evenPadding) const;
    void checkIndexedMembersPresent() const;
    void decodeMembers();
    // The member whose header starts at `offset`, or null.
    const ArchiveMember* memberWithHeaderAt(uint32_t offset) const;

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
    size_t firstMemberOffset_ = 0;  // after the index and the long-name table
    std::vector<ArchiveMember> members_;
    std::unordered_map<uint32_t, const ArchiveMember*> membersByOffset_;  // by header offset
    // By header offset; null for a member that is not ELF.
    // Members decoded so far, by header offset (null: not an ELF object).
    mutable std::unordered_map<uint32_t, std::unique_ptr<ElfFile>> objects_;
};

}  // namespace orrin
