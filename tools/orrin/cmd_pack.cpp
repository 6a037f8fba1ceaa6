// `orrin pack`: create, list, extract and edit package archives.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "base/HException.h"
#include "base/SizeSuffix.h"
#include "package/ExtractionDirectory.h"
#include "package/PackageArchive.h"
#include "package/PackageSourceCollector.h"

#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using orrin::PackageArchive;
using orrin::PackageArchiveFile;

// Holds every option of the pack subcommands; setup creates a single shared instance, and each
// subcommand reads only the fields it binds. `level` stays -1 unless --level is given and is
// passed unchanged to `write`.
struct PackOptions {
    std::string archive;
    std::vector<std::string> paths;
    std::string base;
    std::string destination;
    std::string name;
    std::vector<std::string> patterns;
    unsigned version = 2;
    bool bzip2 = false;
    bool overwrite = false;
    int level = -1;
    bool json = false;
    std::string maxSize;
    // Starts from the library's own default, so extract without --max-ratio keeps that limit
    // rather than zero.
    uint64_t maxRatio = PackageArchive::ExtractionLimits{}.maxRatio;
};

// A byte count in decimal, optionally followed by K, M or G.
uint64_t parseByteCount(const std::string& text, const char* option) {
    // `digits` is what `from_chars` parses once the suffix call has returned its shift, and the
    // shift then scales the parsed number.
    std::string_view digits = text;
    const unsigned shift = orrin::takeSizeSuffix(digits);
    uint64_t value = 0;
    // The end check rejects trailing text such as "4.5G" or "4GB", an unsigned `from_chars`
    // rejects "-1", and the empty check rejects a bare suffix.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > (UINT64_MAX >> shift))
        throw CLI::ValidationError(option, "expected a byte count such as 4G, got '" + text + "'");
    // The overflow test above makes this shift exact: for a shift of 30, any value above
    // 17179869183 (2^34 − 1) was already rejected, because its top bits would be lost here.
    return value << shift;
}

// Shows "<verb>  42% (84.0 of 200.0 MB)" on a terminal; silent otherwise
// and under --quiet.
PackageArchive::ProgressHandler terminalProgress(const char* verb, orrin::cli::CommandContext& ctx) {
    // An empty handler means no progress output at all.
    if (ctx.quiet || !::isatty(STDERR_FILENO)) return {};
    // The last percentage drawn lives in shared storage, so every copy of the returned handler
    // sees the same value and skips the same redraws.
    auto shown = std::make_shared<int>(-1);
    return [verb, shown, &ctx](uint64_t done, uint64_t total) {
        // A zero total counts as done rather than dividing by zero; 84000000 of 200000000 bytes
        // gives 42.
        int percent = total == 0 ? 100 : int(done * 100 / total);
        // Redraws only when the whole percentage changes, so a run writes at most 101 lines
        // however many callbacks arrive.
        if (percent == *shown) return;
        *shown = percent;
        char line[96];
        // The leading carriage return makes each update overwrite the previous one on the same
        // terminal line.
        std::snprintf(line, sizeof line, "\r%s %3d%% (%.1f of %.1f MB)", verb, percent, done / 1e6,
                      total / 1e6);
        // The newline is added only at 100%, so output that follows starts on a fresh line.
        ctx.status() << line << (percent == 100 ? "\n" : "") << std::flush;
    };
}

// files(1) is "1 file"; files(0) and files(2) take the plural.
std::string files(size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

const char* algorithmName(uint32_t algorithm) {
    // Any value other than `Bzip2` is shown as zlib.
    return algorithm == PackageArchive::Bzip2 ? "bzip2" : "zlib";
}

bool isDirectoryMode(uint32_t mode) {
    // 0xf000 masks the Unix file-type field of the mode, and 0x4000 is its directory type.
    return (mode & 0xf000) == 0x4000;
}

// "-rwxr-xr-x" from the permission bits.
std::string modeString(uint32_t mode) {
    std::string s = isDirectoryMode(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    // 0400 is the owner-read bit, and shifting it right walks owner, group and other rwx in turn:
    // mode 0755 gives "rwxr-xr-x". Setuid, setgid and sticky bits are not shown.
    for (int bit = 0; bit < 9; ++bit) s += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return s;
}

// `format` applied to the time in UTC; "?" for a time the calendar cannot show.
std::string utcTime(int64_t seconds, const char* format = "%Y-%m-%d %H:%M:%S") {
    time_t t = time_t(seconds);
    struct tm tm {};
    char buffer[40];
    // `gmtime_r` fails for times outside the calendar it can represent, and `strftime` returns 0
    // when the result does not fit in 40 bytes; both cases give "?".
    if (::gmtime_r(&t, &tm) == nullptr || std::strftime(buffer, sizeof buffer, format, &tm) == 0) return "?";
    return buffer;
}

// Entry names come from the archive: control bytes are shown as octal
// escapes so that a hostile name cannot drive the terminal.
std::string printableName(const std::string& name) {
    std::string shown;
    for (unsigned char c : name) {
        // The backslash itself is escaped too, so a literal "\033" in a name cannot be mistaken
        // for an escaped control byte. ESC (0x1b) becomes "\033"; bytes from 0x80 up pass through
        // unchanged.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            shown += escape;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

void create(const PackOptions& o, orrin::cli::CommandContext& ctx) {
    // Checked before any input is touched, because a version-1 archive cannot carry bzip2.
    if (o.bzip2 && o.version == 1) throw orrin::cli::CommandError("--bzip2 needs --format-version 2");
    orrin::PackageSourceCollector collector(o.base);
    // Excluding the output path keeps the archive being written from being packed into itself when
    // it lies under one of the input directories.
    collector.exclude(o.archive);
    for (const auto& path : o.paths) {
        orrin::cli::checkInputFile(path, orrin::cli::InputKind::PackageSource);
        collector.add(path);
    }
    // Skipped paths are only reported; the command fails only when nothing at all is left to pack.
    for (const auto& skipped : collector.skipped())
        ctx.err() << "orrin: pack create: skipped " << skipped << "\n";
    // An archive of nothing is no archive of what was asked for.
    if (collector.sources().empty())
        throw orrin::cli::CommandError("nothing to pack: every path was skipped");

    PackageArchive archive;
    archive.setVersion(o.version);
    archive.setAlgorithm(o.bzip2 ? PackageArchive::Bzip2 : PackageArchive::Zlib);
    uint64_t bytes = 0;
    // `bytes` sums the sizes `addFile` reports for each source, for the summary line only.
    for (const auto& source : collector.sources())
        bytes += archive.addFile(source.diskPath, source.entryName).size();
    // The handler is installed after the files are added, so only the write reports progress.
    archive.setProgressHandler(terminalProgress("packing", ctx));
    archive.write(o.archive, o.level);
    ctx.status() << "created " << o.archive << ": " << files(archive.entries().size()) << ", " << bytes
                 << " bytes (version " << o.version << ", " << algorithmName(archive.algorithm()) << ")\n";
}

void listJson(const PackageArchive& archive, const std::string& path, std::ostream& out) {
    using orrin::cli::Json;
    Json entries = Json::array();
    for (const auto& entry : archive.entries()) {
        entries.push_back({{"name", entry->name()},
                           {"type", isDirectoryMode(entry->mode()) ? "directory" : "file"},
                           {"mode", entry->mode() & 07777u},
                           {"size", entry->size()},
                           {"mtime", entry->modificationTime()},
                           {"mtime_utc", utcTime(entry->modificationTime(), "%Y-%m-%dT%H:%M:%SZ")}});
    }
    Json document{{"archive", path},
                  {"version", archive.version()},
                  {"compression", algorithmName(archive.algorithm())},
                  {"entries", std::move(entries)}};
    orrin::cli::printJson(out, std::move(document));
}

void list(const PackOptions& o, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(o.archive, orrin::cli::InputKind::PackageArchive);
    PackageArchive archive;
    archive.open(o.archive);
    archive.verify();  // a damaged or truncated archive is an error, not a listing
    if (o.json) return listJson(archive, o.archive, ctx.out());
    for (const auto& entry : archive.entries()) {
        char size[24];
        // %10u right-aligns the size in ten columns so the names that follow line up.
        std::snprintf(size, sizeof size, "%10u", entry->size());
        // The name goes through `printableName` because it is read from the archive.
        ctx.out() << modeString(entry->mode()) << ' ' << size << ' ' << utcTime(entry->modificationTime())
                  << ' ' << printableName(entry->name()) << '\n';
    }
}

void extract(const PackOptions& o, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(o.archive, orrin::cli::InputKind::PackageArchive);
    PackageArchive archive;
    archive.open(o.archive);
    // Without patterns every entry is extracted, so the count is the whole archive.
    size_t count = archive.entries().size();
    if (!o.patterns.empty()) {
        std::vector<PackageArchiveFile*> chosen;
        // Each pattern must match at least one entry; an unmatched pattern ends the command before
        // anything is extracted.
        for (const auto& pattern : o.patterns) {
            auto matches = archive.findAll(pattern);
            if (matches.empty()) throw orrin::cli::CommandError("no entry matches " + pattern);
            chosen.insert(chosen.end(), matches.begin(), matches.end());
        }
        // Overlapping patterns can put an entry into `chosen` twice; selecting it twice is
        // harmless, and the count below is taken from the entries themselves, so it is not
        // doubled.
        for (PackageArchiveFile* entry : chosen) entry->setSelected(true);
        count = 0;
        for (const auto& entry : archive.entries()) count += entry->isSelected();
    }
    PackageArchive::ExtractionLimits limits;
    // An empty --max-size keeps the library's default byte limit.
    if (!o.maxSize.empty()) limits.maxBytes = parseByteCount(o.maxSize, "--max-size");
    limits.maxRatio = o.maxRatio;
    archive.setExtractionLimits(limits);
    archive.setProgressHandler(terminalProgress("extracting", ctx));
    try {
        if (o.patterns.empty())
            archive.extractAll(o.destination, o.overwrite);
        else
            archive.extractSelected(o.destination, o.overwrite);
    } catch (const orrin::ExtractionLimitError& e) {
        throw orrin::cli::CommandError(e.message() + " (raise the limits with --max-size and --max-ratio)");
    }
    ctx.status() << "extracted " << files(count) << " to " << o.destination << "\n";
}

void add(const PackOptions& o, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(o.archive, orrin::cli::InputKind::PackageArchive);
    // The PATH option expects exactly one value, so `front` is the file to add.
    orrin::cli::checkInputFile(o.paths.front(), orrin::cli::InputKind::PackageSource);
    // Without --name, the entry name is derived by a collector with no base directory.
    std::string name =
        o.name.empty() ? orrin::PackageSourceCollector().entryNameFor(o.paths.front()) : o.name;
    try {
        // Used only as a check: the split result is discarded, and any `HException` it throws is
        // reported with the name escaped.
        orrin::ExtractionDirectory::splitEntryName(name);  // an entry nobody could extract helps no one
    } catch (const orrin::HException&) {
        throw orrin::cli::CommandError("cannot add " + printableName(name) +
                                       ": not a safe relative file name");
    }
    PackageArchive archive;
    // Opened with `buildIndex` set, as `remove` also does before looking entries up by name.
    archive.open(o.archive, 0, /*buildIndex=*/true);
    // Looked up before `addFile`, because afterwards the name is present whether or not it was
    // before.
    bool replacing = archive.find(name) != nullptr;
    archive.addFile(o.paths.front(), name);
    // The updated archive is written back over the file it was read from.
    archive.write(o.archive, o.level);
    ctx.status() << (replacing ? "replaced " : "added ") << printableName(name) << " in " << o.archive
                 << "\n";
}

void remove(const PackOptions& o, orrin::cli::CommandContext& ctx) {
    orrin::cli::checkInputFile(o.archive, orrin::cli::InputKind::PackageArchive);
    PackageArchive archive;
    archive.open(o.archive, 0, /*buildIndex=*/true);
    // A false return means no entry has that name; the archive is then left unwritten.
    if (!archive.remove(o.name)) throw orrin::cli::CommandError("no entry " + o.name + " in " + o.archive);
    archive.write(o.archive, o.level);
    ctx.status() << "removed " << printableName(o.name) << " from " << o.archive << "\n";
}

void addLevelOption(CLI::App* cmd, PackOptions& o) {
    // Values outside 0-9 are rejected while parsing; without the option, `level` stays -1.
    cmd->add_option("--level", o.level, "Compression level 0-9 (default 7)")->check(CLI::Range(0, 9));
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* pack = app.add_subcommand(
        "pack", "Create, list, extract and edit package archives (.ovPackage, .ovArchive)");
    // Exactly one of create, list, extract, add or remove must be given.
    pack->require_subcommand(1);
    // Every subcommand binds into this one object, and the callbacks hold the shared pointer, so
    // it outlives `setup`; only the chosen subcommand's callback runs.
    auto o = std::make_shared<PackOptions>();

    auto* c = pack->add_subcommand("create", "Pack files and directories into a new archive");
    c->add_option("ARCHIVE", o->archive, "Archive to write (\"-\" for standard output)")->required();
    c->add_option("PATH", o->paths, "Files and directories to pack")->required();
    // "--version" elsewhere names the program's version; it stays accepted here.
    c->add_option("--format-version,--version", o->version, "Format version (default 2)")
        ->check(CLI::IsMember({1u, 2u}));
    c->add_flag("--bzip2", o->bzip2, "Compress with bzip2 instead of zlib (version 2 only)");
    c->add_option("--base", o->base,
                  "Directory that entry names are relative to (default: current directory)");
    addLevelOption(c, *o);
    c->callback([o, &ctx] { create(*o, ctx); });

    auto* l = pack->add_subcommand("list", "List the entries: mode, size, time (UTC) and name");
    l->add_option("ARCHIVE", o->archive, "Archive to read")->required();
    l->add_flag("--json", o->json, "Print the listing as one JSON document");
    l->callback([o, &ctx] { list(*o, ctx); });

    auto* x = pack->add_subcommand("extract", "Extract entries below a directory");
    x->add_option("ARCHIVE", o->archive, "Archive to read")->required();
    x->add_option("DEST", o->destination, "Destination directory (created when missing)")->required();
    x->add_option("PATTERN", o->patterns, "Extract only entries matching these wildcards");
    x->add_flag("--overwrite", o->overwrite, "Replace existing files");
    x->add_option("--max-size", o->maxSize,
                  "Most bytes the extracted entries may hold in all, e.g. 4G (default 2G)");
    x->add_option("--max-ratio", o->maxRatio,
                  "Most times the archive's size the extracted entries may hold, above 16M (default 1000)")
        ->check(CLI::PositiveNumber);
    x->callback([o, &ctx] { extract(*o, ctx); });

    auto* a = pack->add_subcommand("add", "Add a file to an archive, replacing an entry of the same name");
    a->add_option("ARCHIVE", o->archive, "Archive to update")->required();
    // `expected(1)` makes PATH take exactly one file here, unlike create.
    a->add_option("PATH", o->paths, "File to add")->required()->expected(1);
    a->add_option("--name", o->name, "Entry name (default: the path relative to the current directory)");
    addLevelOption(a, *o);
    a->callback([o, &ctx] { add(*o, ctx); });

    auto* r = pack->add_subcommand("remove", "Remove an entry from an archive");
    r->add_option("ARCHIVE", o->archive, "Archive to update")->required();
    r->add_option("NAME", o->name, "Entry name")->required();
    addLevelOption(r, *o);
    r->callback([o, &ctx] { remove(*o, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
