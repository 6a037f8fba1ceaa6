// The least a resolution run over the generated links must do, as a yardstick
// for bench/mkresolution.sh: map the inputs, walk every record of every LTO
// symbol table, find each name in an open-addressing table sized once, and
// write as many bytes as the real run writes (a resolution line per symbol,
// then log-like lines up to the log's size) through temporary files renamed
// into place. It decides nothing: no lists, no archives, no second pass.
//
//   mkresolution_floor FILES_LIST RES_OUT LOG_OUT LOG_BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// name points into the mapped file; slot and kind are copied from the record, and entry stays 0
// until internNames sets it to the name's number, starting from 1.
struct Symbol {
    std::string_view name;
    uint32_t slot;
    uint32_t entry;
    uint8_t kind;
};

// first and end bound this file's records in symbols as a half-open range.
struct IrFile {
    std::string path;
    size_t first;
    size_t end;
};

// Prints the message to stderr and exits with status 1; any temporary file already created is left
// behind.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mkresolution_floor: %s\n", what.c_str());
    std::exit(1);
}

// memcpy reads a T from any alignment, in host byte order.
template <class T>
T load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The descriptor can be closed right after mmap because the mapping outlives it; nothing is ever
// unmapped, so the name views in Symbol stay valid until the process exits.
std::span<const uint8_t> mapFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) fail("cannot open " + path);
    void* bytes = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED) fail("cannot map " + path);
    return {static_cast<const uint8_t*>(bytes), size_t(status.st_size)};
}

// The LTO records of a little-endian ELF32 object, or nothing.
std::span<const uint8_t> ltoRecords(std::span<const uint8_t> elf) {
    // The reads below go up to byte 51, so shorter input and input without the ELF magic give an
    // empty span.
    if (elf.size() < 52 || std::memcmp(elf.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        return {};
    const uint32_t headers = load<uint32_t>(&elf[32]);
    const uint16_t count = load<uint16_t>(&elf[48]);
    const uint16_t names = load<uint16_t>(&elf[50]);
    // Rejects a header table that starts past the end or cannot hold count 40-byte headers, and a
    // names index outside the table; dividing instead of multiplying avoids overflow. For example,
    // size 1000 and headers 600 allow 10 headers, so a count of 11 is rejected.
    if (headers > elf.size() || (elf.size() - headers) / 40 < count || names >= count) return {};
    auto header = [&](size_t i) { return &elf[headers + 40 * i]; };
    const uint32_t nameTable = load<uint32_t>(header(names) + 16);
    // Starts at header 1 and returns the bytes of the first section whose name begins with the
    // 17-byte prefix.
    for (size_t i = 1; i < count; ++i) {
        const uint32_t offset = load<uint32_t>(header(i) + 16);
        const uint32_t size = load<uint32_t>(header(i) + 20);
        // Computed in 64 bits so adding the name offset to nameTable cannot wrap.
        const uint64_t name = uint64_t(nameTable) + load<uint32_t>(header(i));
        // A section whose name or bytes fall outside the file is skipped instead of causing a
        // failure.
        if (name + 17 > elf.size() || offset > elf.size() || size > elf.size() - offset) continue;
        if (std::memcmp(&elf[name], ".gnu.lto_.symtab.", 17) == 0) return elf.subspan(offset, size);
    }
    return {};
}

// Each record is a NUL-terminated name, a NUL-terminated group and then 14 bytes, of which byte 0
// gives kind and bytes 10 to 13 give slot; records are appended to symbols, and a truncated record
// ends the process.
void readRecords(std::span<const uint8_t> records, std::vector<Symbol>& symbols) {
    const char* p = reinterpret_cast<const char*>(records.data());
    const char* end = p + records.size();
    while (p < end) {
        const char* nameEnd = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
        if (nameEnd == nullptr) fail("record cut short");
        const char* groupEnd =
            static_cast<const char*>(std::memchr(nameEnd + 1, 0, size_t(end - nameEnd - 1)));
        if (groupEnd == nullptr || end - groupEnd - 1 < 14) fail("record cut short");
        const auto* fields = reinterpret_cast<const uint8_t*>(groupEnd + 1);
        symbols.push_back({{p, size_t(nameEnd - p)}, load<uint32_t>(fields + 10), 0, fields[0]});
        // The next record starts right after the 14 fixed bytes.
        p = groupEnd + 1 + 14;
    }
}

// Mixes the name 8 bytes at a time, starting from a value seeded with the length; a tail of 0 to 7
// bytes is zero-padded and mixed last, and the result is the top 32 bits of a final multiply.
uint32_t hashOf(std::string_view name) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t h = name.size() * kMultiplier;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        h = (h ^ load<uint64_t>(reinterpret_cast<const uint8_t*>(name.data() + i))) * kMultiplier;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    // When the length is a multiple of 8, nothing is copied and tail stays 0.
    std::memcpy(&tail, name.data() + i, name.size() - i);
    h = (h ^ tail) * kMultiplier;
    h ^= h >> 32;
    return uint32_t((h * 0xD6E8FEB86659FD93ull) >> 32);
}

// Gives every symbol the number of its name, first use first, in batches
// whose slots are fetched ahead.
void internNames(std::vector<Symbol>& symbols) {
    size_t capacity = 1024;
    while (3 * capacity < 4 * symbols.size()) capacity *= 2;
    struct Slot {
        uint32_t hash;
        uint32_t entry;
    };
    std::vector<Slot> slots(capacity);
    // names[0] is a placeholder, so entry 0 can mean an empty slot and real names are numbered
    // from 1.
    std::vector<std::string_view> names(1);
    names.reserve(symbols.size() + 1);
    const size_t mask = capacity - 1;
    constexpr size_t kBatch = 32;
    uint32_t hashes[kBatch];
    // Each batch of 32 is hashed and its slots prefetched first, then probed, so the memory
    // fetches for a batch overlap.
    for (size_t start = 0; start < symbols.size(); start += kBatch) {
        const size_t n = std::min(kBatch, symbols.size() - start);
        for (size_t i = 0; i < n; ++i) {
            hashes[i] = hashOf(symbols[start + i].name);
            __builtin_prefetch(&slots[hashes[i] & mask]);
        }
        for (size_t i = 0; i < n; ++i) {
            Symbol& symbol = symbols[start + i];
            // Linear probing wraps through mask; the 3/4 load limit guarantees an empty slot, so
            // the loop always ends.
            for (size_t k = hashes[i] & mask;; k = (k + 1) & mask) {
                Slot& slot = slots[k];
                if (slot.entry == 0) {
                    slot = {hashes[i], uint32_t(names.size())};
                    names.push_back(symbol.name);
                } else if (slot.hash != hashes[i] || names[slot.entry] != symbol.name) {
                    continue;
                }
                symbol.entry = slot.entry;
                break;
            }
        }
    }
}

// Writes what `fill` puts, a megabyte at a time, to a temporary file renamed to `path`.
template <class Fill>
void writeOutput(const std::string& path, Fill&& fill) {
    // Writing to a temporary file and renaming it means path never holds a partly written file; on
    // failure the .tmp file remains.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + temporary);
    std::vector<char> buffer(size_t(1) << 20);
    size_t used = 0;
    auto flush = [&] {
        if (::write(fd, buffer.data(), used) != ssize_t(used)) fail("cannot write " + temporary);
        used = 0;
    };
    auto put = [&](std::string_view text) {
        // Flushes when the text would not fit in the space left in the buffer.
        if (used + text.size() > buffer.size()) flush();
        std::memcpy(buffer.data() + used, text.data(), text.size());
        used += text.size();
    };
    auto putNumber = [&](uint32_t value) {
        // 16 bytes are more than the 10 digits of the largest uint32_t.
        if (used + 16 > buffer.size()) flush();
        used =
            size_t(std::to_chars(buffer.data() + used, buffer.data() + used + 16, value).ptr - buffer.data());
    };
    // fill writes through put and putNumber; the final flush writes whatever remains, even when
    // that is nothing.
    fill(put, putNumber);
    flush();
    if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) fail("usage: mkresolution_floor FILES_LIST RES_OUT LOG_OUT LOG_BYTES");
    std::vector<Symbol> symbols;
    std::vector<IrFile> files;
    std::ifstream list(argv[1]);
    // One path per line; files without an LTO symbol table are skipped and do not appear in either
    // output.
    for (std::string path; std::getline(list, path);) {
        const std::span<const uint8_t> records = ltoRecords(mapFile(path));
        if (records.empty()) continue;
        const size_t first = symbols.size();
        readRecords(records, symbols);
        files.push_back({path, first, symbols.size()});
    }
    // Interning runs after every file is read, so numbers follow file order and then record order.
    internNames(symbols);

    // Writes, for each file, its path on one line and then one line per symbol; for slot 7, kind 2
    // and name foo, the line is "7 1000 RESOLVED_IR foo", and any other kind gives
    // PREVAILING_DEF_IRONLY.
    writeOutput(argv[2], [&](auto& put, auto& putNumber) {
        for (const IrFile& file : files) {
            put(file.path);
            put("\n");
            for (size_t i = file.first; i < file.end; ++i) {
                putNumber(symbols[i].slot);
                put(" 1000 ");
                put(symbols[i].kind == 2 ? "RESOLVED_IR " : "PREVAILING_DEF_IRONLY ");
                put(symbols[i].name);
                put("\n");
            }
        }
    });
    // Text that does not start with digits gives 0, which leaves the log empty.
    const uint64_t logBytes = std::strtoull(argv[4], nullptr, 10);
    writeOutput(argv[3], [&](auto& put, auto&) {
        // With no symbols the log file is still created, just empty.
        if (symbols.empty()) return;
        const std::string_view where = files.front().path;
        uint64_t written = 0;
        // Cycles through the symbols in order and checks the total only between lines, so the log
        // can run past logBytes by less than one line.
        for (size_t i = 0; written < logBytes; i = (i + 1) % symbols.size()) {
            const std::string_view pieces[] = {"Found IR strong '", symbols[i].name, "' in '", where,
                                               "' change resolution from UNKNOWN to RESOLVED_IR\n"};
            for (std::string_view piece : pieces) {
                put(piece);
                written += piece.size();
            }
        }
    });
    // The process ends here; its memory goes with it, as in the real tool.
    std::fflush(nullptr);
    ::_exit(0);
}
