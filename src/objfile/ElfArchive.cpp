#include "objfile/ElfArchive.h"

#include "base/ByteReader.h"

#include <algorithm>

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

// A 64-bit object among 32-bit ones (some C libraries carry one, never
// pulled by a 32-bit link).
bool isElf64(std::span<const uint8_t> bytes) {
    constexpr size_t kIdentClass = 4;
    constexpr uint8_t kClass64 = 2;
    return hasElfMagic(bytes) && bytes.size() > kIdentClass && bytes[kIdentClass] == kClass64;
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
    read();
}

ElfArchive::ElfArchive(std::string path, MappedFile file)
    : path_(std::move(path)), mappedBytes_(std::move(file)), bytes_(mappedBytes_.bytes()) {
    read();
}

ElfArchive::~ElfArchive() = default;

void ElfArchive::read() {
    if (!isArchive(bytes_)) throw HException("not an archive");
    // Member offsets are 32-bit in the index and in the names the LTO back end reads.
    if (bytes_.size() > UINT32_MAX) throw HException("archive larger than 4 GiB");
    size_t pos = kArchiveMagic.size();
    bool indexed = false;
    if (hasMemberAt(pos)) {
        Header header = readHeader(pos);
        if (header.name == kIndexName) {
            pos = readSymbolIndex(header);
            indexed = true;
        }
    }
    if (hasMemberAt(pos)) {
        Header header = readHeader(pos);
        if (header.name == kLongNamesName) {
            longNames_ = std::string_view(reinterpret_cast<const char*>(bytes_.data()) + header.dataOffset,
                                          header.size);
            pos = afterData(header, true);
        }
    }
    firstMemberOffset_ = pos;
    readMembers(pos);
    if (indexed) checkIndexedMembersPresent();
    decodeMembers();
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

void ElfArchive::readMembers(size_t pos) {
    // Every name is read, pulled by a link or not: a damaged archive is
    // refused whole, as the linker would refuse it.
    while (hasMemberAt(pos)) {
        Header header = readHeader(pos);
        ArchiveMember& member = members_.emplace_back();
        member.headerOffset = uint32_t(pos);
        member.dataOffset = header.dataOffset;
        member.size = header.size;
        member.name = memberName(header.name);
        pos = afterData(header, false);
    }
    membersByOffset_.reserve(members_.size());
    for (const ArchiveMember& member : members_) membersByOffset_.emplace(member.headerOffset, &member);
}

void ElfArchive::decodeMembers() {
    // Every ELF member's header and its program and section header tables
    // are checked to lie inside the member, so a truncated member is an
    // error whether or not a link would pull it; the member is decoded
    // only when a link asks for it (object()).
    for (const ArchiveMember& member : members_) {
        std::span<const uint8_t> bytes = data(member);
        if (hasElfMagic(bytes) && !isElf64(bytes)) ElfFile::checkExtent(bytes, member.name);
    }
}

ElfArchive::Header ElfArchive::readHeader(size_t pos) const {
    if (pos > bytes_.size() || bytes_.size() - pos < kHeaderSize) throwPastEnd(pos);
    ByteReader fields(bytes_.subspan(pos, kHeaderSize), Endian::Big);
    Header header;
    std::span<const uint8_t> name = fields.take(kNameFieldSize);
    header.name = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
    header.dataOffset = uint32_t(pos + kHeaderSize);
    fields.seek(kSizeFieldOffset);
    std::span<const uint8_t> field = fields.take(kSizeFieldSize);
    uint64_t size = 0;
    size_t i = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        size = size * 10 + uint64_t(field[i] - '0');
    for (; i < field.size(); ++i) {
        if (field[i] != ' ') throw HException("invalid archive member size at offset " + std::to_string(pos));
    }
    if (size > bytes_.size() - header.dataOffset) throwPastEnd(pos);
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
    ByteReader index(bytes_.subspan(header.dataOffset, header.size), Endian::Big);
    const uint64_t count = index.u32();
    if (!index.ok() || count > index.remaining() / 4) throw HException("invalid archive symbol index");
    ByteReader offsets = index.sub(size_t(count) * 4);
    symbolIndex_.reserve(size_t(count));
    indexEntries_.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const std::string_view name = index.cstring();
        const uint32_t offset = offsets.u32();
        if (!index.ok() || !offsets.ok()) throw HException("invalid archive symbol index");
        // The first occurrence of a name is the one a link takes.
        const auto next = uint32_t(indexEntries_.size() + 1);
        if (symbolIndex_.findOrAdd(name, NameIndex::hashOf(name), indexedName(), next) == next) {
            indexEntries_.emplace_back(name, offset);
            lastIndexedOffset_ = std::max(lastIndexedOffset_, offset);
        }
    }
    return afterData(header, true);
}

void ElfArchive::checkIndexedMembersPresent() const {
    // Members follow one another and each was read whole, so only an archive
    // cut where a member ends can still lack members the index names: their
    // symbols would otherwise go missing without a word.
    const uint32_t last = lastIndexedOffset_;
    if (indexEntries_.empty() || last < firstMemberOffset_) return;
    if (bytes_.size() <= last || bytes_.size() - last < kHeaderSize) throwPastEnd(last);
}

std::string ElfArchive::memberName(std::string_view field) const {
    if (field.empty() || field[0] != '/') {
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
    return it == membersByOffset_.end() ? nullptr : it->second;
}

const ArchiveMember* ElfArchive::memberForSymbol(std::string_view symbol) const {
    const uint32_t number = symbolIndex_.find(symbol, NameIndex::hashOf(symbol), indexedName());
    return number == 0 ? nullptr : memberWithHeaderAt(indexEntries_[number - 1].second);
}

const ArchiveMember* ElfArchive::memberAt(uint32_t offset) const {
    if (const ArchiveMember* member = memberWithHeaderAt(offset)) return member;
    return offset >= kHeaderSize ? memberWithHeaderAt(uint32_t(offset - kHeaderSize)) : nullptr;
}

bool ElfArchive::isObject64(const ArchiveMember& member) const {
    return isElf64(data(member));
}

const ElfFile* ElfArchive::object(const ArchiveMember& member) const {
    auto found = objects_.find(member.headerOffset);
    if (found != objects_.end()) return found->second.get();
    std::unique_ptr<ElfFile> elf;
    std::span<const uint8_t> bytes = data(member);
    if (hasElfMagic(bytes) && !isElf64(bytes)) {
        elf = std::make_unique<ElfFile>();
        elf->setReadSymbols(false);
        // Decoded in place: the archive's bytes outlive its objects.
        elf->parseView(bytes, member.name);
    }
    return objects_.emplace(member.headerOffset, std::move(elf)).first->second.get();
}

}  // namespace orrin
