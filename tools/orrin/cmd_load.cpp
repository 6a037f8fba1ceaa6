// `orrin load`: inspect and convert program images (binary, Intel HEX, hex
// listing, TI-TXT, S-record; output also extended Tektronix).
#include "Command.h"

#include "base/FileUtil.h"
#include "objfile/BinaryBuffer.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/LoadFileConverter.h"
#include "objfile/LoadFileFactory.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using orrin::cli::CommandError;

struct LoadOptions {
    std::string input;
    std::string type;
    std::string loadAddress;
};

struct ConvertOptions {
    std::string output;
    std::string to;
    std::string fill;
    std::string startAddress;
    std::string maxGap;
    std::string maxSize;
    bool contiguous = false;
};

// Accepts decimal, 0x hex and 0 octal, like C; the whole text must be a number.
uint32_t parseNumber(const std::string& text, const char* what, uint32_t max) {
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
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
        if (shift != 0) digits.pop_back();
    }
    if (!digits.empty()) return uint64_t(parseNumber(digits, what, UINT32_MAX)) << shift;
    throw CommandError(std::string("invalid ") + what + ": " + text);
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

orrin::LoadFileFactory::Handle openInput(orrin::LoadFileFactory& factory, const LoadOptions& options,
                                         std::string& key) {
    key = options.type;
    if (key.empty()) {
        auto guessed = factory.typeFromFileName(options.input);
        if (!guessed) guessed = orrin::loadFileTypeFromName(options.input);
        if (!guessed)
            throw CommandError("cannot tell the type of " + options.input +
                               " from its name; give it with --type (bin, ihex, hex, tihex, srec, elf)");
        key = *guessed;
    }
    auto file = factory.open(options.input, key);
    if (!file) throw CommandError("unknown load file type '" + key + "' (use bin, ihex, hex, tihex, srec or elf)");
    if (!options.loadAddress.empty()) {
        if (file->hasAddressInformation())
            throw CommandError("--load-address applies only to binary files; " + options.input +
                               " carries its own addresses");
        const uint32_t address = parseNumber(options.loadAddress, "load address", UINT32_MAX);
        file->setLoadAddress(address);
        for (const auto& section : file->sections())
            if (uint64_t(section->address()) + section->size() > (uint64_t(1) << 32))
                throw CommandError("--load-address " + hex32(address) + " puts the end of " + options.input +
                                   " (" + std::to_string(section->size()) +
                                   " bytes) past address 0xFFFFFFFF");
    }
    orrin::checkSectionsInAddressSpace(*file);
    return file;
}

void addInputOptions(CLI::App* cmd, LoadOptions& options, const char* typeOption) {
    cmd->add_option(
           typeOption, options.type,
           "Input type: bin, ihex, hex (listing), tihex, srec, elf; default from FILE's contents or name")
        ->check(CLI::IsMember({"bin", "ihex", "hex", "tihex", "srec", "elf"}));
    cmd->add_option("--load-address", options.loadAddress, "Address of the first byte of a binary file (default 0)");
}

void printInfo(orrin::cli::CommandContext& ctx, orrin::LoadFileFactory& factory, const LoadOptions& options) {
    std::string key;
    auto file = openInput(factory, options, key);
    auto& out = ctx.out();
    const auto* type = factory.findType(key);
    out << "File:        " << options.input << '\n';
    out << "Type:        " << key << " (" << (type ? type->description : key) << ")\n";
    out << "Entry point: " << (file->hasEntryPoint() ? hex32(file->entryPoint()) : std::string("none")) << '\n';
    auto& sections = file->sections();
    uint64_t total = 0;
    for (const auto& section : sections) total += section->size();
    out << "Sections:    " << sections.size() << " (" << total << " bytes)\n";
    if (sections.empty()) return;
    char line[128];
    std::snprintf(line, sizeof line, "  %-10s  %-10s  %10s  %s\n", "Address", "End", "Size", "Name");
    out << line;
    for (const auto& section : sections) {
        uint64_t end = uint64_t(section->address()) + section->size();
        std::snprintf(line, sizeof line, "  %-10s  0x%08" PRIX64 "  %10" PRIu32 "  ", hex32(section->address()).c_str(),
                      end, section->size());
        out << line << (*section->name() ? section->name() : "-") << '\n';
    }
}

// An output that spans from one address to the end of the image is sized
// and checked before anything is allocated or written.
void checkSpan(orrin::LoadFileInterface& file, const ConvertOptions& options, bool contiguous) {
    orrin::ImageLimits limits;
    if (!options.maxGap.empty()) limits.maxGap = parseSize(options.maxGap, "gap limit");
    if (!options.maxSize.empty()) limits.maxSize = parseSize(options.maxSize, "size limit");
    std::optional<uint32_t> start;
    if (!options.startAddress.empty()) start = parseNumber(options.startAddress, "start address", UINT32_MAX);
    const orrin::ImageSpan span = orrin::imageSpan(file, start);
    if (span.gap() > limits.maxGap)
        throw CommandError("the image has a gap of " + std::to_string(span.gap()) + " bytes between " +
                           hex32(uint32_t(span.gapStart)) + " and " + hex32(uint32_t(span.gapEnd)) +
                           " (limit " + std::to_string(limits.maxGap) + "); " +
                           (contiguous ? "" : "choose where the image begins with --start-address, ") +
                           "write a format with addresses (hex, srec), or allow it with --max-gap");
    if (span.size() > limits.maxSize)
        throw CommandError("the image from " + hex32(span.start) + " to " + hex32(uint32_t(span.end - 1)) +
                           " would be " + std::to_string(span.size()) + " bytes (limit " +
                           std::to_string(limits.maxSize) + "); allow it with --max-size");
}

void convert(orrin::cli::CommandContext& ctx, orrin::LoadFileFactory& factory, const LoadOptions& input,
             const ConvertOptions& options) {
    std::string kind = options.to;
    if (kind.empty()) {
        auto guessed = orrin::writerKindFromFileName(options.output);
        if (!guessed)
            throw CommandError("cannot tell the output format of " + options.output +
                               " from its name; give it with --to (hex, lst, srec, bin, txt, tek)");
        kind = *guessed;
    }
    std::string key;
    auto file = openInput(factory, input, key);
    const bool contiguous = options.contiguous || !options.fill.empty();
    if (!options.startAddress.empty() && kind != "bin")
        throw CommandError("--start-address applies only to binary output");
    if (kind == "bin" || contiguous) checkSpan(*file, options, contiguous);
    if (contiguous) {
        uint8_t fill = options.fill.empty() ? 0xFF : uint8_t(parseNumber(options.fill, "fill byte", 0xFF));
        file->makeContiguous(fill);
    }
    auto writer = orrin::createConversionWriter(kind, options.output, orrin::CodeBuffer::Mode::Atomic);
    if (!writer) throw CommandError("unknown output format '" + kind + "'");
    if (auto* binary = dynamic_cast<orrin::BinaryBuffer*>(writer.get());
        binary && !options.startAddress.empty())
        binary->setImageStart(parseNumber(options.startAddress, "start address", UINT32_MAX));
    uint64_t bytes = orrin::writeLoadFile(*file, *writer);
    if (!writer->close()) throw CommandError(writer->error());
    // With the image itself on standard output, the report goes to standard error.
    (orrin::processDescriptorOf(options.output) == 1 ? ctx.err() : ctx.out())
        << "Wrote " << options.output << " (" << kind << "): " << bytes << " bytes in "
        << file->sections().size() << " section" << (file->sections().size() == 1 ? "" : "s") << '\n';
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* load = app.add_subcommand("load", "Inspect and convert program images (load files)");
    load->require_subcommand(1);

    auto infoInput = std::make_shared<LoadOptions>();
    auto* info = load->add_subcommand("info", "Show the type, sections and entry point of a load file");
    info->add_option("FILE", infoInput->input, "Load file")->required();
    addInputOptions(info, *infoInput, "--type");
    info->callback([&ctx, infoInput] {
        auto factory = orrin::makeStandardLoadFileFactory();
        printInfo(ctx, *factory, *infoInput);
    });

    auto convertInput = std::make_shared<LoadOptions>();
    auto convertOptions = std::make_shared<ConvertOptions>();
    auto* conv = load->add_subcommand("convert", "Convert a load file to another format");
    conv->add_option("IN", convertInput->input, "Input load file")->required();
    conv->add_option("OUT", convertOptions->output, "Output file (replaced only when complete)")->required();
    addInputOptions(conv, *convertInput, "--from");
    conv->add_option("--to", convertOptions->to,
                     "Output format: hex (Intel), lst (hex listing), srec, bin, txt (TI-TXT), tek (extended "
                     "Tektronix); default from OUT's extension")
        ->check(CLI::IsMember(orrin::conversionWriterKinds()));
    conv->add_flag("--contiguous", convertOptions->contiguous,
                   "Join all sections into one, filling gaps with --fill");
    conv->add_option("--fill", convertOptions->fill, "Gap fill byte for --contiguous (default 0xFF; implies --contiguous)");
    conv->add_option("--start-address", convertOptions->startAddress,
                     "Address of the first byte of a binary output (default: the lowest loaded address)");
    conv->add_option("--max-gap", convertOptions->maxGap,
                     "Largest unloaded stretch a binary or contiguous output may fill, in bytes (K, M, G "
                     "suffixes; default 16M)");
    conv->add_option("--max-size", convertOptions->maxSize,
                     "Largest binary or contiguous output, in bytes (K, M, G suffixes; default 256M)");
    conv->callback([&ctx, convertInput, convertOptions] {
        auto factory = orrin::makeStandardLoadFileFactory();
        convert(ctx, *factory, *convertInput, *convertOptions);
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
