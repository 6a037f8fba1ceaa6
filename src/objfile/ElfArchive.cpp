#include "objfile/ElfArchive.h"

#include "base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace orrin {
namespace {

constexpr size_t kHeaderSize = 60;
constexpr size_t kNameFieldSize = 16;
constexpr size_t kSizeFieldOffset = 48;
constexpr size_t kSizeFieldSize = 10;
constexpr std::string_view kIndexName = "/               ";
constexpr std::string_view kLongNamesName = "//              ";

bool hasElfMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

[[noreturn]] void throwPastEnd(size_t headerOffset) {
    throw HException("archive member at offset " + std::to_string(headerOffset) +
                     " runs past the end of the file");
}

}  // namespace

bool isArchive(std::span<const uint8_t> bytes) {
    return bytes.size() >= kArchiveMagic.size() &&
           std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), bytes.begin());
}

ElfArchive::ElfArchive(std::string path, std::vector<uint8_t> bytes)
    : path_(std::move(path)), ownedBytes_(std::move(bytes)), bytes_(ownedBytes_) {
    readIndexAndNames();
}

ElfArchive::ElfArchive(std::string path, MappedFile file)
    : path_(std::move(path)), mappedBytes_(std::move(file)), bytes_(mappedBytes_.bytes()) {
    readIndexAndNames();
}

void ElfArchive::readIndexAndNames() {
    // Member offsets are 32-bit in the index and in the names the LTO back end reads.
    if (bytes_.size() > UINT32_MAX) throw HException("archive larger than 4 GiB");
    size_t pos = kArchiveMagic.size();
    auto hasNextMember = [&] { return hasMemberAt(pos); };
    bool indexed = false;
    if (hasNextMember()) {
        Header header = readHeader(pos);
        if (header.name == kIndexName) {
            pos = readSymbolIndex(header);
            indexed = true;
        }
    }
    if (hasNextMember()) {
        Header header = readHeader(pos);
        if (header.name == kLongNamesName) {
            longNames_ = std::string_view(reinterpret_cast<const char*>(bytes_.data()) + header.dataOffset,
                                          header.size);
            pos = afterData(header, true);
        }
    }
    firstMemberOffset_ = pos;
    if (indexed)
        checkIndexedMembersPresent();
    else
        readAllMembers();
}

bool ElfArchive::hasMemberAt(size_t pos) const {
    // Members end where the data of the next would start at or after the end
    // of the file. A header cut by the end, or one ending there that
    // announces data, is a cut archive: the members it starts (the whole
    // index, say) would silently go missing.
    if (pos >= bytes_.size()) return false;
    if (bytes_.size() - pos < kHeaderSize) throwPastEnd(pos);
    if (bytes_.size() - pos > kHeaderSize) return true;
    readHeader(pos);  // throws unless the member is empty
    return false;
}

void ElfArchive::readAllMembers() const {
    if (allMembersRead_) return;
    size_t pos = firstMemberOffset_;
    std::vector<ArchiveMember> members;
    while (hasMemberAt(pos)) {
        Header header = readHeader(pos);
        ArchiveMember& member = members.emplace_back();
        member.headerOffset = uint32_t(pos);
        member.dataOffset = header.dataOffset;
        member.size = header.size;
        member.name = memberName(header.name);
        pos = afterData(header, false);
    }
    members_ = std::move(members);
    // From now on the listing's entries answer lookups; those handed out
    // before stay valid.
    for (const ArchiveMember& member : members_)
        membersByOffset_.insert_or_assign(member.headerOffset, &member);
    allMembersRead_ = true;
}

const std::vector<ArchiveMember>& ElfArchive::members() const {
    readAllMembers();
    return members_;
}

ElfArchive::~ElfArchive() = default;

ElfArchive::Header ElfArchive::readHeader(size_t pos) const {
    const char* h = reinterpret_cast<const char*>(bytes_.data()) + pos;
    Header header;
    header.name = std::string_view(h, kNameFieldSize);
    header.dataOffset = uint32_t(pos + kHeaderSize);
    uint64_t size = 0;
    std::string_view field(h + kSizeFieldOffset, kSizeFieldSize);
    size_t i = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        size = size * 10 + uint64_t(field[i] - '0');
    for (; i < field.size(); ++i) {
        if (field[i] != ' ') throw HException("invalid archive member size at offset " + std::to_string(pos));
    }
    if (header.dataOffset + size > bytes_.size()) throwPastEnd(pos);
    header.size = uint32_t(size);
    return header;
}

size_t ElfArchive::afterData(const Header& header, bool evenPadding) const {
    size_t next = size_t(header.dataOffset) + header.size;
    if (evenPadding) return next + (header.size % 2);
    if (next < bytes_.size() && bytes_[next] == '\n') ++next;
    return next;
}

size_t ElfArchive::readSymbolIndex(const Header& header) {
    const uint8_t* data = bytes_.data() + header.dataOffset;
    const size_t size = header.size;
    if (size < 4) throw HException("invalid archive symbol index");
    uint64_t count = readU32(data, Endian::Big);
    if (4 + count * 4 > size) throw HException("invalid archive symbol index");
    const char* names = reinterpret_cast<const char*>(data) + 4 + count * 4;
    const char* end = reinterpret_cast<const char*>(data) + size;
    symbolIndex_.reserve(size_t(count));
    indexEntries_.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const char* nul = static_cast<const char*>(std::memchr(names, 0, size_t(end - names)));
        if (nul == nullptr) throw HException("invalid archive symbol index");
        const std::string_view name(names, size_t(nul - names));
        const uint32_t offset = readU32(data + 4 + i * 4, Endian::Big);
        // The first occurrence of a name is the one a link takes.
        const auto next = uint32_t(indexEntries_.size() + 1);
        if (symbolIndex_.findOrAdd(name, NameIndex::hashOf(name), indexedName(), next) == next) {
            indexEntries_.emplace_back(name, offset);
            lastIndexedOffset_ = std::max(lastIndexedOffset_, offset);
        }
        names = nul + 1;
    }
    return afterData(header, true);
}

void ElfArchive::checkIndexedMembersPresent() const {
    // Members follow one another, so when the last member the index names
    // is whole, so is every member before it; a cut archive would otherwise
    // lose the symbols of the members past the cut without a word.
    const uint32_t last = lastIndexedOffset_;
    if (indexEntries_.empty() || last < firstMemberOffset_) return;
    if (bytes_.size() <= last || bytes_.size() - last < kHeaderSize) throwPastEnd(last);
    memberWithHeaderAt(last);  // throws when its data run past the end
}

std::string ElfArchive::memberName(std::string_view field) const {
    if (field[0] != '/') {
        size_t slash = field.find('/');
        if (slash == std::string_view::npos) throw ArchiveNameError("invalid archive file name");
        return std::string(field.substr(0, slash));
    }
    uint64_t offset = 0;
    for (size_t i = 1; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        offset = std::min<uint64_t>(offset * 10 + uint64_t(field[i] - '0'), UINT32_MAX);
    if (offset >= longNames_.size())
        throw ArchiveNameError("invalid long names table offset " + std::to_string(offset));
    size_t slash = longNames_.find('/', size_t(offset));
    if (slash == std::string_view::npos) throw ArchiveNameError("invalid archive file name");
    return std::string(longNames_.substr(size_t(offset), slash - size_t(offset)));
}

const ArchiveMember* ElfArchive::memberWithHeaderAt(uint32_t offset) const {
    auto it = membersByOffset_.find(offset);
    if (it != membersByOffset_.end()) return it->second;
    if (allMembersRead_ || offset < firstMemberOffset_ || bytes_.size() <= offset ||
        bytes_.size() - offset < kHeaderSize)
        return nullptr;
    // Only a header that says it is one: an index offset into the middle of
    // a member names no member.
    const uint8_t* header = bytes_.data() + offset;
    if (header[kHeaderSize - 2] != '`' || header[kHeaderSize - 1] != '\n') return nullptr;
    Header fields = readHeader(offset);
    ArchiveMember& member = membersFound_.emplace_back();
    member.headerOffset = offset;
    member.dataOffset = fields.dataOffset;
    member.size = fields.size;
    member.name = memberName(fields.name);
    membersByOffset_.emplace(offset, &member);
    return &member;
}

const ArchiveMember* ElfArchive::memberForSymbol(std::string_view symbol) const {
    const uint32_t number = symbolIndex_.find(symbol, NameIndex::hashOf(symbol), indexedName());
    return number == 0 ? nullptr : memberWithHeaderAt(indexEntries_[number - 1].second);
}

const ArchiveMember* ElfArchive::memberAt(uint32_t offset) const {
    if (const ArchiveMember* member = memberWithHeaderAt(offset)) return member;
    return offset >= kHeaderSize ? memberWithHeaderAt(uint32_t(offset - kHeaderSize)) : nullptr;
}

const ElfFile* ElfArchive::object(const ArchiveMember& member) {
    auto found = objects_.find(member.headerOffset);
    if (found != objects_.end()) return found->second.get();
    std::unique_ptr<ElfFile> elf;
    std::span<const uint8_t> bytes = data(member);
    if (hasElfMagic(bytes)) {
        elf = std::make_unique<ElfFile>();
        elf->setReadSymbols(false);
        // Decoded in place: the archive's bytes outlive its objects.
        elf->parseView(bytes, member.name);  // may throw: asked again
    }
    return objects_.emplace(member.headerOffset, std::move(elf)).first->second.get();
}

}  // namespace orrin
