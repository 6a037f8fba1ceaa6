// An ar archive of ELF objects: its symbol index and its members. Member
// headers and names are read when the archive is opened; a member's bytes are
// decoded as ELF only when they are asked for.
#pragma once

#include "base/HException.h"
#include "base/MappedFile.h"
#include "objfile/ElfFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Reads the index, the long-name table and every member header of an
    // archive whose bytes begin with kArchiveMagic. Throws HException for an
    // index, a member or a member header that runs past the end of the
    // archive, or a member the index names that is missing from a cut
    // archive, and ArchiveNameError for a bad member name.
    ElfArchive(std::string path, std::vector<uint8_t> bytes);
    // The same over a mapped file: a link reads the index and a few members
    // of large libraries, so only those pages are read.
    ElfArchive(std::string path, MappedFile file);
    ~ElfArchive();
    ElfArchive(const ElfArchive&) = delete;
    ElfArchive& operator=(const ElfArchive&) = delete;

    const std::string& path() const { return path_; }
    const std::vector<ArchiveMember>& members() const { return members_; }
    // The member the index names for `symbol` (first occurrence), or null
    // when the index does not know it or no member starts at that offset.
    const ArchiveMember* memberForSymbol(std::string_view symbol) const;
    // The member whose header or data starts at `offset`, or null.
    const ArchiveMember* memberAt(uint32_t offset) const;
    // Symbol name to member header offset, first occurrence of each name.
    const std::unordered_map<std::string_view, uint32_t>& symbolIndex() const { return index_; }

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
    void readMembers();
    Header readHeader(size_t pos) const;
    size_t readSymbolIndex(const Header& header);
    std::string memberName(std::string_view field) const;
    size_t afterData(const Header& header, bool evenPadding) const;
    void checkIndexedMembers(size_t end) const;
    const ArchiveMember* memberWithHeaderAt(uint32_t offset) const;

    std::string path_;
    std::vector<uint8_t> ownedBytes_;  // or
    MappedFile mappedBytes_;
    std::span<const uint8_t> bytes_;  // the archive, from one of the two
    std::unordered_map<std::string_view, uint32_t> index_;
    std::string_view longNames_;
    std::vector<ArchiveMember> members_;
    std::unordered_map<uint32_t, uint32_t> membersByOffset_;  // header offset -> member number
    std::vector<std::unique_ptr<ElfFile>> objects_;           // by member number, once decoded
    std::vector<bool> decoded_;
};

}  // namespace orrin
