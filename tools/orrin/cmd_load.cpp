// `orrin load`: inspect and convert program images (binary, Intel HEX, hex
// listing, TI-TXT, S-record; output also extended Tektronix).
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "base/FileUtil.h"
#include "base/SizeSuffix.h"
#include "objfile/BinaryBuffer.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/LoadFileConverter.h"
#include "objfile/LoadFileFactory.h"
#include "objfile/LoadFileImage.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orrin::cli::CommandError;

// The settings for one input. For `load info` they come from the options; `convert` builds one per
// input.
struct LoadOptions {
    std::string input;
    std::string type;  // a format name as the user gave it
    std::string loadAddress;
    bool json = false;
};

// The format names users give and see, one per format and the same for
// reading and writing, with the library's keys behind them: the reader's key
// and the writer's kind, empty for a format that is only read or only written.
struct FormatName {
    const char* name;
    const char* readKey;
    const char* writeKind;
    const char* description;
};
// Each format's reader key and writer kind as the library spells them. These often differ from the
// user-facing name: ihex is written as "hex", tihex as "txt", and hexlist is read as "hex" and
// written as "lst". An empty key means the format cannot be used in that direction: tek is only
// written and elf only read.
constexpr FormatName kFormats[] = {
    {"ihex", "ihex", "hex", "Intel HEX"},
    {"srec", "srec", "srec", "Motorola S-records"},
    {"bin", "bin", "bin", "raw binary"},
    {"tihex", "tihex", "txt", "TI-TXT"},
    {"hexlist", "hex", "lst", "hex listing"},
    {"tek", "", "tek", "extended Tektronix"},
    {"elf", "elf", "", "ELF"},
};

// Spellings of earlier versions. "hex" was a hex listing when read but Intel
// HEX when written; it now means Intel HEX both ways, as the .hex extension
// does, and reading with it warns about the change.
constexpr std::pair<std::string_view, std::string_view> kOldNames[] = {
    {"hex", "ihex"}, {"lst", "hexlist"}, {"txt", "tihex"}};

// Picks the reader key or writer kind, depending on the direction.
const char* keyOf(const FormatName& format, bool writing) {
    return writing ? format.writeKind : format.readKey;
}

// Old spellings are first rewritten to current names. A format that exists but has no key in the
// wanted direction gives null, just like an unknown name. For example, formatNamed("tek", false)
// is null, and formatNamed("hex", false) gives the ihex entry, whose reader key is "ihex".
const FormatName* formatNamed(std::string_view name, bool writing) {
    // One pass is enough, because no current name is itself an old spelling.
    for (const auto& [old, current] : kOldNames)
        if (name == old) name = current;
    for (const FormatName& format : kFormats)
        if (name == format.name) return *keyOf(format, writing) ? &format : nullptr;
    return nullptr;
}

// The format behind a reader key or writer kind of the library.
const FormatName& formatOfKey(std::string_view key, bool writing) {
    // Maps a library key back to its format, matching within one direction only. The writer kind
    // "hex" is ihex, while the reader key "hex" is hexlist.
    for (const FormatName& format : kFormats)
        if (key == keyOf(format, writing)) return format;
    throw CommandError("unknown load file format '" + std::string(key) + "'");
}

// What --from (or --to) accepts: the format names, then the old spellings.
std::vector<std::string> acceptedNames(bool writing) {
    // These names feed CLI::IsMember, so a wrong --from or --to is rejected while the options are
    // parsed. All three old spellings map to formats that can be both read and written, so they
    // are added for either direction.
    std::vector<std::string> names;
    for (const FormatName& format : kFormats)
        if (*keyOf(format, writing)) names.emplace_back(format.name);
    for (const auto& [old, current] : kOldNames) names.emplace_back(old);
    return names;
}

// The usable names of one direction, joined with ", " for error messages. For reading this gives
// "ihex, srec, bin, tihex, hexlist, elf".
std::string formatList(bool writing) {
    std::string text;
    for (const FormatName& format : kFormats)
        if (*keyOf(format, writing)) text += (text.empty() ? "" : ", ") + std::string(format.name);
    return text;
}

// Options that take several values are vectors. --crop holds one START END pair, --exclude a flat
// list of pairs, and --fill and --crc32 one to three values each.
struct ConvertOptions {
    std::vector<std::string> files;  // inputs, then the output unless -o gives it
    std::string output;
    std::vector<std::string> from;
    std::string loadAddress;
    std::vector<std::string> offset;
    std::string to;
    std::vector<std::string> fill;
    std::vector<std::string> crop;
    std::vector<std::string> exclude;
    std::vector<std::string> crc32;
    bool crc32BigEndian = false;
    std::string startAddress;
    std::string maxGap;
    std::string maxSize;
    bool contiguous = false;
};

// Accepts decimal, 0x hex and 0 octal, like C; the whole text must be a number.
uint32_t parseNumber(const std::string& text, const char* what, uint32_t max) {
    // stoull with base 0 picks the base from the prefix. `used` must cover the whole text, so
    // "10k" (used 2) is rejected. The leading '-' is refused because stoull accepts a negated
    // value and wraps it. Empty or out-of-range text throws inside stoull, before `text[0]` is
    // read, and ends in the same error. For example, "0x10" gives 16.
    try {
        size_t used = 0;
        unsigned long long value = std::stoull(text, &used, 0);
        if (used == text.size() && value <= max && text[0] != '-') return uint32_t(value);
    } catch (const std::exception&) {
    }
    throw CommandError(std::string("invalid ") + what + ": " + text);
}

// A byte count: decimal, 0x hex or 0 octal, optionally followed by K, M or G.
uint64_t parseSize(const std::string& text, const char* what) {
    std::string_view digits = text;
    // takeSizeSuffix removes a K, M or G suffix from `digits` and returns the shift. "16M" leaves
    // "16" with shift 20, giving 16777216. The shift is applied in 64 bits, so a large count with
    // G does not wrap. A suffix with no digits, such as "K", is an error.
    unsigned shift = orrin::takeSizeSuffix(digits);
    if (!digits.empty()) return uint64_t(parseNumber(std::string(digits), what, UINT32_MAX)) << shift;
    throw CommandError(std::string("invalid ") + what + ": " + text);
}

// A signed offset: an optional '-' before a number as parseNumber reads it.
int64_t parseOffset(const std::string& text) {
    // The magnitude may be up to UINT32_MAX with either sign, so "-0x100" gives -256. A doubled
    // sign such as "--5" fails, because parseNumber rejects the second '-'.
    if (!text.empty() && text[0] == '-') return -int64_t(parseNumber(text.substr(1), "offset", UINT32_MAX));
    return parseNumber(text, "offset", UINT32_MAX);
}

// An address range START END, END exclusive; END may be 0x100000000.
std::pair<uint64_t, uint64_t> parseRange(const std::string& start, const std::string& end,
                                         const char* option) {
    // Only the exact text "0x100000000" stands for the end of the 32-bit space. Any other spelling
    // of 2^32 exceeds UINT32_MAX and is rejected. A start equal to the end is accepted and gives
    // an empty range.
    uint64_t from = parseNumber(start, "start address", UINT32_MAX);
    uint64_t to = end == "0x100000000" ? uint64_t(1) << 32 : parseNumber(end, "end address", UINT32_MAX);
    if (to < from)
        throw CommandError(std::string(option) + ": the end " + end + " lies below the start " + start);
    return {from, to};
}

// The reader key of the format given, or else of the one the file's contents
// or name tell.
std::string inputType(orrin::cli::CommandContext& ctx, const char* command, orrin::LoadFileFactory& factory,
                      const std::string& path, const std::string& given) {
    // A missing file is reported as such, not as one of unknown format.
    orrin::cli::checkInputFile(path, orrin::cli::InputKind::LoadFile);
    // A given format wins over any guess. The warning appears only for the literal spelling "hex",
    // whose meaning when read has changed.
    if (!given.empty()) {
        const FormatName* format = formatNamed(given, false);
        if (!format)
            throw CommandError("unknown input format '" + given + "' (use " + formatList(false) + ")");
        if (given == "hex")
            ctx.err() << "orrin: load " << command
                      << ": warning: --from hex reads Intel HEX (ihex); a hex listing is hexlist\n";
        return format->readKey;
    }
    // The factory's guess from the path is tried first. If it has none, the library's name-based
    // mapping is tried.
    auto guessed = factory.typeFromFileName(path);
    if (!guessed) guessed = orrin::loadFileTypeFromName(path);
    if (!guessed)
        throw CommandError("cannot tell the format of " + path + " from its name; give it with --from (" +
                           formatList(false) + ")");
    return *guessed;
}

// Opens an input whose reader key `key` is already known.
orrin::LoadFileFactory::Handle openInput(orrin::cli::CommandContext& ctx, const char* command,
                                         orrin::LoadFileFactory& factory, const LoadOptions& options,
                                         const std::string& key) {
    // A null handle means the factory has no reader for this key.
    auto file = factory.open(options.input, key);
    if (!file) throw CommandError("unknown load file format '" + key + "'");
    for (const auto& warning : file->warnings())
        ctx.err() << "orrin: load " << command << ": warning: " << options.input << ": " << warning << '\n';
    // The load address is accepted only for inputs without their own addresses. After moving the
    // file, every section must end at or below 2^32. For example, 0xFFFFFF00 with a 0x200-byte
    // binary ends at 0x1_0000_0100, so it is refused.
    if (!options.loadAddress.empty()) {
        if (file->hasAddressInformation())
            throw CommandError("--load-address applies only to binary files; " + options.input +
                               " carries its own addresses");
        const uint32_t address = parseNumber(options.loadAddress, "load address", UINT32_MAX);
        file->setLoadAddress(address);
        for (const auto& section : file->sections())
            if (uint64_t(section->address()) + section->size() > (uint64_t(1) << 32))
                throw CommandError("--load-address " + orrin::formatLoadAddress(address) +
                                   " puts the end of " + options.input + " (" +
                                   std::to_string(section->size()) + " bytes) past address 0xFFFFFFFF");
    }
    // Every input is checked against the address space, whether or not it was moved.
    orrin::checkSectionsInAddressSpace(*file);
    return file;
}

const char* const kInputFormatHelp =
    "Input format: ihex (Intel HEX), srec, bin, tihex (TI-TXT), hexlist (hex listing), elf; default from "
    "FILE's contents or name. Old spellings: lst, txt; hex now means ihex";

void printInfoJson(orrin::cli::CommandContext& ctx, orrin::LoadFileInterface& file,
                   const LoadOptions& options, const FormatName& format) {
    using orrin::cli::Json;
    // Summed in 64 bits, so many 32-bit section sizes cannot wrap the total.
    uint64_t total = 0;
    Json sections = Json::array();
    for (const auto& section : file.sections()) {
        total += section->size();
        const char* name = section->name();
        // An unnamed section appears as JSON null. Its end is exclusive and computed in 64 bits,
        // so it may be 4294967296.
        sections.push_back({{"name", *name ? Json(name) : Json(nullptr)},
                            {"address", section->address()},
                            {"end", uint64_t(section->address()) + section->size()},
                            {"size", section->size()}});
    }
    Json document{{"file", options.input},
                  {"type", format.name},
                  {"description", format.description},
                  {"entry_point", file.hasEntryPoint() ? Json(file.entryPoint()) : Json(nullptr)},
                  {"sections", std::move(sections)},
                  {"total_size", total}};
    orrin::cli::printJson(ctx.out(), std::move(document));
}

// The key decides both which reader opens the file and which name and description are printed.
void printInfo(orrin::cli::CommandContext& ctx, orrin::LoadFileFactory& factory, const LoadOptions& options) {
    const std::string key = inputType(ctx, "info", factory, options.input, options.type);
    auto file = openInput(ctx, "info", factory, options, key);
    const FormatName& format = formatOfKey(key, false);
    if (options.json) return printInfoJson(ctx, *file, options, format);
    auto& out = ctx.out();
    out << "File:        " << options.input << '\n';
    out << "Type:        " << format.name << " (" << format.description << ")\n";
    out << "Entry point: "
        << (file->hasEntryPoint() ? orrin::formatLoadAddress(file->entryPoint()) : std::string("none"))
        << '\n';
    auto& sections = file->sections();
    uint64_t total = 0;
    for (const auto& section : sections) total += section->size();
    out << "Sections:    " << sections.size() << " (" << total << " bytes)\n";
    // When there are no sections, only the summary line is printed, with no table header.
    if (sections.empty()) return;
    char line[128];
    std::snprintf(line, sizeof line, "  %-10s  %-10s  %10s  %s\n", "Address", "End", "Size", "Name");
    out << line;
    for (const auto& section : sections) {
        uint64_t end = uint64_t(section->address()) + section->size();
        // The end is printed as a 64-bit value because a section can end exactly at 0x100000000.
        std::snprintf(line, sizeof line, "  %-10s  0x%08" PRIX64 "  %10" PRIu32 "  ",
                      orrin::formatLoadAddress(section->address()).c_str(), end, section->size());
        out << line << (*section->name() ? section->name() : "-") << '\n';
    }
}

// An output that spans from one address to the end of the image is sized
// and checked before anything is allocated or written.
void checkSpan(orrin::LoadFileInterface& file, const ConvertOptions& options, bool contiguous,
               const orrin::ImageLimits& limits) {
    std::optional<uint32_t> start;
    if (!options.startAddress.empty()) start = parseNumber(options.startAddress, "start address", UINT32_MAX);
    // The span runs from --start-address, when given, to the end of the image. Its largest gap and
    // its total size are checked against the limits before anything is filled or written.
    const orrin::ImageSpan span = orrin::imageSpan(file, start);
    if (span.gap() > limits.maxGap)
        throw CommandError("the image has a gap of " + std::to_string(span.gap()) + " bytes between " +
                           orrin::formatLoadAddress(uint32_t(span.gapStart)) + " and " +
                           orrin::formatLoadAddress(uint32_t(span.gapEnd)) + " (limit " +
                           std::to_string(limits.maxGap) + "); " +
                           (contiguous ? "" : "choose where the image begins with --start-address, ") +
                           "write a format with addresses (ihex, srec), or allow it with --max-gap");
    if (span.size() > limits.maxSize)
        throw CommandError("the image from " + orrin::formatLoadAddress(span.start) + " to " +
                           orrin::formatLoadAddress(uint32_t(span.end - 1)) + " would be " +
                           std::to_string(span.size()) + " bytes (limit " + std::to_string(limits.maxSize) +
                           "); allow it with --max-size");
}

// A per-input option: given once it applies to every input, given once per
// input the n-th value applies to the n-th input.
std::string perInput(const std::vector<std::string>& values, size_t index, size_t inputs,
                     const char* option) {
    // For three inputs, --from given once applies to all of them, given three times applies one
    // value per input, and given twice is an error. With no values, the empty string means "not
    // given".
    if (values.empty()) return {};
    if (values.size() == 1) return values[0];
    if (values.size() == inputs) return values[index];
    throw CommandError(std::string(option) + " is given " + std::to_string(values.size()) + " times for " +
                       std::to_string(inputs) + " inputs: give it once, or once per input");
}

// --fill and --crc32 take one to three values and so may swallow the file
// names that follow them; say so rather than report a missing output.
void checkOptionValues(const std::vector<std::string>& values, const char* option, const char* shape) {
    // Only hex digits and x are allowed, so a swallowed file name such as "out.hex" fails on '.'.
    // The message names the real cause instead of a later "no output file".
    for (const auto& value : values)
        if (value.empty() || value.find_first_not_of("0123456789abcdefABCDEFxX") != std::string::npos)
            throw CommandError(std::string(option) + " takes " + shape + ", not '" + value +
                               "'; give the files before it");
}

void convert(orrin::cli::CommandContext& ctx, orrin::LoadFileFactory& factory,
             const ConvertOptions& options) {
    checkOptionValues(options.fill, "--fill", "BYTE [START END]");
    checkOptionValues(options.crc32, "--crc32", "ADDRESS [START END]");
    std::vector<std::string> inputs = options.files;
    std::string output = options.output;
    // Without -o, the last positional is the output, so at least two names are needed.
    if (output.empty()) {
        if (inputs.size() < 2) throw CommandError("no output file: give it after the inputs or with -o");
        output = inputs.back();
        inputs.pop_back();
    }
    std::string kind;
    if (!options.to.empty()) {
        const FormatName* format = formatNamed(options.to, true);
        if (!format)
            throw CommandError("unknown output format '" + options.to + "' (use " + formatList(true) + ")");
        kind = format->writeKind;
    } else {
        // Without --to, the writer kind comes from the output's extension.
        auto guessed = orrin::writerKindFromFileName(output);
        if (!guessed)
            throw CommandError("cannot tell the output format of " + output +
                               " from its name; give it with --to (" + formatList(true) + ")");
        kind = *guessed;
    }
    // --start-address is checked against the writer kind, so it also works when bin was chosen by
    // extension.
    if (!options.startAddress.empty() && kind != "bin")
        throw CommandError("--start-address applies only to binary output");
    orrin::ImageLimits limits;
    if (!options.maxGap.empty()) limits.maxGap = parseSize(options.maxGap, "gap limit");
    if (!options.maxSize.empty()) limits.maxSize = parseSize(options.maxSize, "size limit");

    // The inputs, one at a time, into one image.
    orrin::LoadFileImage image;
    // Each input is typed before it is opened, because its key decides whether --load-address
    // applies.
    for (size_t i = 0; i < inputs.size(); ++i) {
        LoadOptions input{inputs[i], perInput(options.from, i, inputs.size(), "--from"), {}};
        const std::string key = inputType(ctx, "convert", factory, input.input, input.type);
        // --load-address places a single input, or every binary one of several.
        if (inputs.size() == 1 || key == "bin") input.loadAddress = options.loadAddress;
        auto file = openInput(ctx, "convert", factory, input, key);
        const std::string offset = perInput(options.offset, i, inputs.size(), "--offset");
        // A missing --offset adds 0. The image keeps each input's name as given.
        image.add(*file, inputs[i], offset.empty() ? 0 : parseOffset(offset));
    }

    // expected(2) guarantees exactly two values when --crop is given.
    if (!options.crop.empty()) {
        auto [start, end] = parseRange(options.crop[0], options.crop[1], "--crop");
        image.crop(start, end);
    }
    // TakeAll collects every --exclude into one flat list, read two at a time as START END.
    for (size_t i = 0; i + 1 < options.exclude.size(); i += 2) {
        auto [start, end] = parseRange(options.exclude[i], options.exclude[i + 1], "--exclude");
        image.exclude(start, end);
    }
    // expected(1, 3) still lets two values through, and two values are not a valid form.
    if (options.fill.size() == 2)
        throw CommandError("--fill takes a byte, or a byte, a start and an end address");
    // The default fill byte is 0xFF, and a given byte must be at most 0xFF.
    const uint8_t fillByte =
        options.fill.empty() ? 0xFF : uint8_t(parseNumber(options.fill[0], "fill byte", 0xFF));
    // A fill without a range, or --contiguous, closes every gap of the image.
    const bool contiguous = options.contiguous || options.fill.size() == 1;
    // A ranged fill covers only that range, bounded by maxSize. A fill without a range, like
    // --contiguous, fills from the lowest address to the end. The span is checked first, and the
    // step is skipped for an empty image.
    if (options.fill.size() == 3) {
        auto [start, end] = parseRange(options.fill[1], options.fill[2], "--fill");
        image.fill(fillByte, start, end, limits.maxSize);
    } else if (contiguous && !image.empty()) {
        checkSpan(image, options, true, limits);
        image.fill(fillByte, image.lowestAddress(), image.endAddress(), limits.maxSize);
    }
    // The CRC is taken after cropping, excluding and filling, so filled bytes count. Without a
    // range it covers the whole image at that point.
    if (!options.crc32.empty()) {
        if (options.crc32.size() == 2)
            throw CommandError("--crc32 takes an address, or an address, a start and an end address");
        const uint32_t address = parseNumber(options.crc32[0], "CRC address", UINT32_MAX);
        auto [start, end] = options.crc32.size() == 3
                                ? parseRange(options.crc32[1], options.crc32[2], "--crc32")
                                : std::pair<uint64_t, uint64_t>{image.lowestAddress(), image.endAddress()};
        image.insertWord(address, image.crc32(start, end), options.crc32BigEndian, "the CRC-32");
    }

    // Checked again because crop, fill and CRC may have changed the image. Binary output is always
    // checked, since it spans its gaps.
    if (kind == "bin" || contiguous) checkSpan(image, options, contiguous, limits);
    if (contiguous) image.makeContiguous(fillByte);
    // Atomic mode leaves an existing output untouched unless the write completes, as the help
    // promises.
    auto writer = orrin::createConversionWriter(kind, output, orrin::CodeBuffer::Mode::Atomic);
    if (!writer) throw CommandError("unknown output format '" + kind + "'");
    // Only the binary writer takes an image start. For other kinds, --start-address was already
    // rejected above.
    if (auto* binary = dynamic_cast<orrin::BinaryBuffer*>(writer.get());
        binary && !options.startAddress.empty())
        binary->setImageStart(parseNumber(options.startAddress, "start address", UINT32_MAX));
    uint64_t bytes = orrin::writeLoadFile(image, *writer);
    // Write errors are reported from `close`, and the status line is printed only after success.
    if (!writer->close()) throw CommandError(writer->error());
    // The kind is mapped back to the user-facing name, so "hex" is reported as ihex.
    ctx.status() << "wrote " << output << " (" << formatOfKey(kind, true).name << "): " << bytes
                 << " bytes in " << image.sections().size() << " section"
                 << (image.sections().size() == 1 ? "" : "s") << '\n';
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* load = app.add_subcommand("load", "Inspect and convert program images (load files)");
    // `load` by itself does nothing: exactly one of info or convert must follow.
    load->require_subcommand(1);

    auto infoInput = std::make_shared<LoadOptions>();
    auto* info = load->add_subcommand("info", "Show the type, sections and entry point of a load file");
    info->add_option("FILE", infoInput->input, "Load file")->required();
    info->add_option("--from,--type", infoInput->type, kInputFormatHelp)
        ->check(CLI::IsMember(acceptedNames(false)));
    info->add_option("--load-address", infoInput->loadAddress,
                     "Address of the first byte of a binary file (default 0)");
    info->add_flag("--json", infoInput->json,
                   "Print one JSON object: type, entry point, sections and total size");
    // Each run builds its own factory when the command runs, not when `setup` runs.
    info->callback([&ctx, infoInput] {
        auto factory = orrin::makeStandardLoadFileFactory();
        printInfo(ctx, *factory, *infoInput);
    });

    auto convertOptions = std::make_shared<ConvertOptions>();
    auto* conv = load->add_subcommand(
        "convert",
        "Convert load files to another format: the inputs are merged into one image, which may be moved, "
        "cropped, filled and given a CRC-32");
    // Every positional name lands here, inputs and output together; `convert` splits off the
    // output when -o is missing.
    conv->add_option(
            "FILES", convertOptions->files,
            "Input load files, then the output file (replaced only when complete) unless -o gives it")
        ->required();
    conv->add_option("-o,--output", convertOptions->output, "Output file");
    conv->add_option("--from", convertOptions->from,
                     std::string(kInputFormatHelp) + "; once for every input or once per input")
        ->check(CLI::IsMember(acceptedNames(false)));
    conv->add_option("--load-address", convertOptions->loadAddress,
                     "Address of the first byte of each binary input (default 0)");
    conv->add_option(
        "--offset", convertOptions->offset,
        "Add this to the addresses of the inputs (may be negative); once for every input or once "
        "per input");
    conv->add_option(
            "--to", convertOptions->to,
            "Output format: ihex (Intel HEX), srec, bin, tihex (TI-TXT), hexlist (hex listing), tek "
            "(extended Tektronix); default from the output's extension. Old spellings: hex, lst, txt")
        ->check(CLI::IsMember(acceptedNames(true)));
    conv->add_option("--crop", convertOptions->crop,
                     "Keep only the bytes from START up to (not including) END")
        ->expected(2);
    conv->add_option("--exclude", convertOptions->exclude,
                     "Drop the bytes from START up to END; may be repeated")
        ->expected(2)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    conv->add_flag("--contiguous", convertOptions->contiguous,
                   "Join all sections into one, filling gaps with the --fill byte");
    conv->add_option(
            "--fill", convertOptions->fill,
            "BYTE [START END]: fill the unloaded addresses from START up to END with BYTE; without a "
            "range, fill every gap of the image (implies --contiguous; default byte 0xFF)")
        ->expected(1, 3);
    // The checksum is CRC-32/BZIP2, written little-endian unless --crc32-big-endian is given.
    conv->add_option("--crc32", convertOptions->crc32,
                     "ADDRESS [START END]: write the CRC-32/BZIP2 of the image's bytes from START up to END "
                     "(default: all of them, gaps skipped) at ADDRESS, little-endian")
        ->expected(1, 3);
    conv->add_flag("--crc32-big-endian", convertOptions->crc32BigEndian,
                   "Write the --crc32 value big-endian");
    conv->add_option("--start-address", convertOptions->startAddress,
                     "Address of the first byte of a binary output (default: the lowest loaded address)");
    conv->add_option("--max-gap", convertOptions->maxGap,
                     "Largest unloaded stretch a binary or contiguous output may fill, in bytes (K, M, G "
                     "suffixes; default 16M)");
    conv->add_option(
        "--max-size", convertOptions->maxSize,
        "Largest binary, contiguous or filled output, in bytes (K, M, G suffixes; default 256M)");
    conv->callback([&ctx, convertOptions] {
        auto factory = orrin::makeStandardLoadFileFactory();
        convert(ctx, *factory, *convertOptions);
    });
}

// Registers the `load` command tree with the command table when the program starts.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
