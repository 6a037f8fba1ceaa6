/*
 * Keeps, for each folder of dependency files, a binary log that maps each file name to the
 * identity it had when read and the prerequisites it named. A folder's log is loaded lazily by
 * folderLog on first use, after which find compares a fresh status with the logged identity,
 * record adds or replaces entries, and save rewrites every log that changed. All prerequisites
 * live in one shared vector of views, indexed by each entry's first and count. Those views point
 * either into a loaded log's bytes or into recordedText_, so both must outlive the vector. The
 * file layout is the magic line, then per entry a length-prefixed name, four little-endian u64
 * identity fields, a u32 count and that many length-prefixed texts.
 */
#include "builder/DependencyLog.h"

#include "base/ByteReader.h"
#include "base/FileUtil.h"

#include <fcntl.h>

namespace orrin {
namespace {

// The log starts with this line; a log without it (another version, another
// program's file) is ignored and written anew.
constexpr std::string_view kMagic = "orrin dependency log 1\n";
// Far beyond the log of any real folder; a larger file is not ours to read.
constexpr size_t kLargestLog = size_t(64) << 20;

// "obj/a.d" gives {"obj", "a.d"}, "/a.d" gives {"/", "a.d"} and "a.d" gives {".", "a.d"}; both
// views point into `path`.
std::pair<std::string_view, std::string_view> splitFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash),
            std::string_view(path).substr(slash + 1)};
}

void appendU32(std::string& out, uint32_t value) {
    uint8_t bytes[4];
    writeU32(bytes, value, Endian::Little);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void appendU64(std::string& out, uint64_t value) {
    uint8_t bytes[8];
    writeU64(bytes, value, Endian::Little);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void appendText(std::string& out, std::string_view text) {
    appendU32(out, uint32_t(text.size()));
    out.append(text);
}

// A u32 length, then that many bytes; the view points into the reader's buffer, and callers check
// reader.ok() before trusting it.
std::string_view readText(ByteReader& reader) {
    std::span<const uint8_t> bytes = reader.take(reader.u32());
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The change time is folded into nanoseconds: 5 s and 7 ns give 5000000007.
DependencyLog::Identity DependencyLog::identityOf(const struct stat& status) {
    return Identity{modificationTimeOf(status),
                    int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec,
                    uint64_t(status.st_size), uint64_t(status.st_ino)};
}

// Any differing identity field means the file was rewritten since it was logged, so the caller
// must read it again.
bool DependencyLog::find(const std::string& path, const struct stat& status, std::vector<std::string>& out) {
    auto [folder, name] = splitFolder(path);
    const FolderLog& log = folderLog(folder);
    auto it = log.entries.find(name);
    if (it == log.entries.end() || !(it->second.identity == identityOf(status))) return false;
    for (uint32_t i = 0; i < it->second.count; ++i) out.emplace_back(prerequisites_[it->second.first + i]);
    return true;
}

// The texts are copied into the deque so the views stay valid; a replaced entry's older
// prerequisites stay in the vector, unreferenced.
void DependencyLog::record(const std::string& path, const struct stat& status, const std::string* first,
                           const std::string* last) {
    auto [folder, name] = splitFolder(path);
    FolderLog& log = folderLog(folder);
    Entry entry{identityOf(status), uint32_t(prerequisites_.size()), uint32_t(last - first)};
    for (const std::string* p = first; p != last; ++p)
        prerequisites_.push_back(recordedText_.emplace_back(*p));
    // The key views the deque copy, not `path`, which belongs to the caller.
    log.entries.insert_or_assign(recordedText_.emplace_back(name), entry);
    log.changed = true;
}

DependencyLog::FolderLog& DependencyLog::folderLog(std::string_view folder) {
    // lastName_ points at a map key, whose address survives rehashing because the map is
    // node-based.
    if (last_ && *lastName_ == folder) return *last_;
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        auto log = std::make_unique<FolderLog>();
        load(joinPath(std::string(folder), std::string(kFileName)), *log, prerequisites_);
        it = folders_.emplace(std::string(folder), std::move(log)).first;
    }
    lastName_ = &it->first;
    last_ = it->second.get();
    return *last_;
}

void DependencyLog::load(const std::string& path, FolderLog& log,
                         std::vector<std::string_view>& prerequisites) {
    struct stat status {};
    // Never through a link: the log is the build's own file.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // A missing or foreign log leaves the folder empty and unchanged, so save writes it only once
    // something is recorded.
    if (!readSmallRegularFile(file, log.bytes, kLargestLog, status) || !log.bytes.starts_with(kMagic)) {
        log.bytes.clear();
        return;
    }
    ByteReader reader(reinterpret_cast<const uint8_t*>(log.bytes.data()), log.bytes.size(), Endian::Little);
    reader.skip(kMagic.size());
    // Nothing else appends to the vector during a load, so cutting back to this size removes
    // exactly this log's prerequisites.
    size_t firstOfLog = prerequisites.size();
    while (!reader.atEnd()) {
        std::string_view name = readText(reader);
        Entry entry;
        entry.identity.modified = int64_t(reader.u64());
        entry.identity.changed = int64_t(reader.u64());
        entry.identity.size = reader.u64();
        entry.identity.inode = reader.u64();
        entry.count = reader.u32();
        entry.first = uint32_t(prerequisites.size());
        for (uint32_t i = 0; i < entry.count && reader.ok(); ++i) prerequisites.push_back(readText(reader));
        if (!reader.ok()) break;
        log.entries.insert_or_assign(name, entry);
    }
    if (reader.ok()) return;
    // A damaged log is worth nothing: every file it names is read again.
    log.entries.clear();
    prerequisites.resize(firstOfLog);
    // Marked changed so that save replaces the damaged file with a sound one.
    log.changed = true;
}

std::string DependencyLog::serialized(const FolderLog& log) const {
    std::string out(kMagic);
    // The map's order is arbitrary, and load does not depend on it.
    for (const auto& [name, entry] : log.entries) {
        appendText(out, name);
        appendU64(out, uint64_t(entry.identity.modified));
        appendU64(out, uint64_t(entry.identity.changed));
        appendU64(out, entry.identity.size);
        appendU64(out, entry.identity.inode);
        appendU32(out, entry.count);
        for (uint32_t i = 0; i < entry.count; ++i) appendText(out, prerequisites_[entry.first + i]);
    }
    return out;
}

void DependencyLog::save() {
    for (auto& [folder, log] : folders_) {
        if (!log->changed) continue;
        std::string path = joinPath(folder, std::string(kFileName));
        // Whatever stands in the log's place and is not a plain file is not ours to replace.
        struct stat status {};
        // A missing log (lstat fails) is still written.
        if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) continue;
        try {
            writeIntermediateFile(path, serialized(*log));
            log->changed = false;
        } catch (const HException&) {
            // The folder may be gone (a clean) or read-only: the log is only a shortcut.
        }
    }
}

}  // namespace orrin
