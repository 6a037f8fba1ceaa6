// An ar archive read whole: its symbol index and its members, each decoded
// once as an ELF object when the archive is read.
#pragma once

#include "objfile/ElfFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin::mkres {

inline constexpr std::string_view kArchiveMagic = "!<arch>\n";

struct ArchiveMember {
    uint32_t headerOffset = 0;  // of the 60-byte header, from the start of the archive
    uint32_t dataOffset = 0;    // of the member's bytes
    std::string name;
    // Null when the member is not an ELF object (it then contributes nothing).
    std::unique_ptr<ElfFile> object;
    // Pulled into the link already.
    bool loaded = false;
};

class ElfArchive {
public:
    // Decodes an archive whose bytes begin with kArchiveMagic. Throws
    // HException for an index or a member that runs past the end of the
    // archive and for any ELF error of a member, and ResolutionError for a
    // bad member name ("invalid long names table offset %d\n",
    // "invalid archive file name\n").
    ElfArchive(std::string path, std::vector<uint8_t> bytes);

    const std::string& path() const { return path_; }
    // The member the index names for `symbol` (first occurrence), or null
    // when the index does not know it or no member starts at that offset.
    ArchiveMember* memberForSymbol(std::string_view symbol);
    const std::vector<std::unique_ptr<ArchiveMember>>& members() const { return members_; }
    // Symbol name to member header offset, first occurrence of each name.
    const std::unordered_map<std::string_view, uint32_t>& symbolIndex() const { return index_; }

private:
    struct Header {
        std::string_view name;  // the 16-character name field
        uint32_t dataOffset;
        uint32_t size;
    };
    Header readHeader(size_t pos) const;
    size_t readSymbolIndex(const Header& header);
    std::string memberName(std::string_view field) const;
    void addMember(size_t headerOffset, const Header& header);
    size_t afterData(const Header& header, bool evenPadding) const;

    std::string path_;
    std::vector<uint8_t> bytes_;
    std::unordered_map<std::string_view, uint32_t> index_;
    std::string_view longNames_;
    std::vector<std::unique_ptr<ArchiveMember>> members_;
    std::unordered_map<uint32_t, ArchiveMember*> membersByOffset_;
};

}  // namespace orrin::mkres
