// orrin memmap: loads a memory-map or section-placement file through the
// template preprocessor and lists its nodes with their resolved addresses.
#include "Command.h"
#include "InputFile.h"
#include "Json.h"

#include "builder/MemoryMap.h"

#include <cstdio>
#include <optional>
#include <string_view>

namespace {

using orrin::MemoryMapElement;

// Filled in by CLI11 in setup. Both limits are kept as text until runMemmap parses them with their
// defaults.
struct MemmapOptions {
    std::string file;
    std::string macros;
    bool traceWarnings = false;
    std::string expansionLimit;
    std::string outputLimit;
    bool json = false;
};

// width is the minimum number of hex digits, padded with zeros. hex(0x1F) gives "0x0000001F", and
// hex(0x1F, 1) gives "0x1F". Sixteen bytes hold "0x", eight digits and the terminator.
std::string hex(uint32_t value, int width = 8) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", width, value);
    return buffer;
}

// nullptr marks a tag that is not listed. forEachListed treats such a node as a pure grouping, and
// list and nodeJson rely on being called only for nodes with a word.
const char* kindWord(int32_t type) {
    switch (type) {
        case orrin::kMemorySegmentElement:
            return "segment";
        case orrin::kRegisterElement:
            return "register";
        case orrin::kProgramSectionElement:
            return "section";
        case orrin::kRegisterGroupElement:
            return "group";
        case orrin::kBitFieldElement:
            return "field";
        case orrin::kEnumElement:
            return "value";
        case orrin::kProcessorElement:
            return "processor";
        case orrin::kVectorElement:
            return "vector";
        default:
            return nullptr;
    }
}

// The checks run in order and the first match wins, so a node that is neither read-only,
// write-only nor no-access reads as read-write.
const char* accessWord(const MemoryMapElement& e) {
    if (e.isReadOnly()) return "read-only";
    if (e.isWriteOnly()) return "write-only";
    if (e.isNoAccess()) return "no-access";
    return "read-write";
}

// Calls `visit` for each node under `parent` that the listing shows. Nodes of
// other tags only group their children, which are visited in their place.
template <class Visit>
void forEachListed(const MemoryMapElement& parent, const Visit& visit) {
    // Grouping nodes are descended without adding depth, so their children appear at the same
    // indent as their siblings. A listed node's own children are walked by list or nodeJson
    // instead.
    for (const MemoryMapElement* c = parent.firstChildMapElement(); c; c = c->nextSiblingMapElement()) {
        if (kindWord(c->type()))
            visit(*c);
        else
            forEachListed(*c, visit);
    }
}

// Listing depth, not the document's: deeper nodes are left out.
constexpr int kMaxListingDepth = 200;

// What follows the name: where the node is and what it holds.
std::string details(const MemoryMapElement& e) {
    // A range shows its last byte. Start 0x20000000 with size 0x10000 gives "
    // 0x20000000-0x2000FFFF  size 0x10000", while a size of 0 shows only the start. A register's
    // size is printed in decimal.
    std::string text;
    switch (e.type()) {
        case orrin::kMemorySegmentElement:
        case orrin::kProgramSectionElement:
        case orrin::kRegisterGroupElement:
            text = "  " + hex(e.start());
            if (e.size() > 0) text += "-" + hex(e.start() + e.size() - 1) + "  size " + hex(e.size(), 1);
            break;
        case orrin::kRegisterElement:
            text = "  " + hex(e.start());
            if (e.size() > 0) text += "  size " + std::to_string(e.size());
            break;
        // Bit fields print high:low. Start 4 with size 3 gives "  bits 6:4"; a size of 0 or 1
        // gives "  bit 4".
        case orrin::kBitFieldElement:
            text = e.size() > 1 ? "  bits " + std::to_string(e.start() + e.size() - 1) + ":" +
                                      std::to_string(e.start())
                                : "  bit " + std::to_string(e.start());
            break;
        case orrin::kEnumElement:
            text = "  = " + std::to_string(e.start());
            break;
        default:
            break;
    }
    // Read-write is the usual case, so only the other access words are printed.
    if (const std::string_view access = accessWord(e); access != "read-write")
        text += "  " + std::string(access);
    if (e.type() == orrin::kProgramSectionElement) {
        if (e.isLoaded()) text += "  load";
        if (e.isKept()) text += "  keep";
        if (e.hasRunIn()) text += "  runin " + std::string(e.runIn());
        if (e.alignment()) text += "  align " + std::to_string(e.alignment());
        if (e.hasInputSections()) text += "  inputs " + std::string(e.inputSections());
    }
    if (e.hasDescription()) text += "  \"" + std::string(e.description()) + "\"";
    return text;
}

// Each level indents by two spaces, with the root's listed children at depth 1. Nodes below
// kMaxListingDepth are left out without a message, which also bounds the recursion.
void list(std::ostream& out, const MemoryMapElement& element, int depth) {
    std::string line(size_t(depth) * 2, ' ');
    line += kindWord(element.type());
    line += ' ';
    line += element.hasName() ? element.name() : "(unnamed)";
    line += details(element);
    out << line << '\n';
    if (depth < kMaxListingDepth)
        forEachListed(element, [&](const MemoryMapElement& c) { list(out, c, depth + 1); });
}

// Absent text becomes JSON null rather than a missing key, so every object carries the same keys.
orrin::cli::Json textIf(bool present, std::string_view text) {
    return present ? orrin::cli::Json(text) : orrin::cli::Json(nullptr);
}

// One node as a JSON object with the same facts as its listing line, and
// its listed children.
orrin::cli::Json nodeJson(const MemoryMapElement& e, int depth) {
    using orrin::cli::Json;
    Json node{{"kind", kindWord(e.type())}, {"name", textIf(e.hasName(), e.name())}};
    switch (e.type()) {
        case orrin::kMemorySegmentElement:
        case orrin::kProgramSectionElement:
        case orrin::kRegisterGroupElement:
        case orrin::kRegisterElement:
            node["address"] = e.start();
            node["size"] = e.size();
            break;
        case orrin::kBitFieldElement:
            node["bit_offset"] = e.start();
            // The width is at least 1, matching the "bit N" form that the text listing uses for
            // sizes 0 and 1.
            node["bit_width"] = e.size() > 1 ? e.size() : 1u;
            break;
        case orrin::kEnumElement:
            node["value"] = e.start();
            break;
        default:
            break;
    }
    node["access"] = accessWord(e);
    if (e.type() == orrin::kProgramSectionElement) {
        node["load"] = e.isLoaded();
        node["keep"] = e.isKept();
        node["run_in"] = textIf(e.hasRunIn(), e.runIn());
        // An alignment of 0 is written as null, just as the text listing omits it.
        node["alignment"] = e.alignment() ? Json(e.alignment()) : Json(nullptr);
        node["input_sections"] = textIf(e.hasInputSections(), e.inputSections());
    }
    node["description"] = textIf(e.hasDescription(), e.description());
    // children is always an array, empty for leaves and for nodes at the depth cut.
    Json children = Json::array();
    if (depth < kMaxListingDepth)
        forEachListed(e, [&](const MemoryMapElement& c) { children.push_back(nodeJson(c, depth + 1)); });
    node["children"] = std::move(children);
    return node;
}

void runMemmap(const MemmapOptions& options, orrin::cli::CommandContext& ctx) {
    orrin::MemoryMap map;
    // Both limits are set before load, since they bound the preprocessing that load performs.
    map.setExpansionLimit(orrin::limitFromText(options.expansionLimit, "--expansion-limit",
                                               orrin::MacroTable::kDefaultExpansionLimit));
    map.setOutputLimit(
        orrin::limitFromText(options.outputLimit, "--output-limit", orrin::XMLPP2::kDefaultOutputLimit));
    // Errors are always printed with the command's prefix; warnings appear only with
    // --trace-warnings. The handler captures map by reference, and it is only called during
    // map.load below.
    map.setMessageHandler([&](orrin::XMLPP2::Severity severity, const std::string& text) {
        if (text == map.limitMessage()) return;  // the failed load reports it
        if (severity == orrin::XMLPP2::Severity::Error)
            ctx.err() << "orrin: memmap: " << text << "\n";
        else if (options.traceWarnings)
            ctx.err() << "warning: " << text << "\n";
    });
    orrin::cli::checkInputFile(options.file, orrin::cli::InputKind::Other);
    // --macros is passed to load as given, in the NAME=value;NAME2=value2 form.
    if (!map.load(options.file, options.macros))
        throw orrin::cli::CommandError("cannot load " + options.file + ": " + map.errorMessage());
    const MemoryMapElement* root = map.rootElement();
    if (options.json) {
        orrin::cli::Json nodes = orrin::cli::Json::array();
        forEachListed(*root, [&](const MemoryMapElement& c) { nodes.push_back(nodeJson(c, 1)); });
        orrin::cli::printJson(ctx.out(), {{"file", options.file},
                                          {"root", root->tagName()},
                                          {"name", textIf(root->hasName(), root->name())},
                                          {"nodes", std::move(nodes)}});
    } else {
        // The header line falls back to the file path when the root has no name.
        ctx.out() << root->tagName() << ' ' << (root->hasName() ? root->name() : options.file) << '\n';
        forEachListed(*root, [&](const MemoryMapElement& c) { list(ctx.out(), c, 1); });
    }
    // Errors reported through the handler during a load that still succeeded give a full listing
    // but a non-zero exit status.
    if (map.hasErrors()) ctx.exitStatus = 1;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<MemmapOptions>();
    auto* cmd = app.add_subcommand(
        "memmap",
        "List the segments, sections, register groups, registers and fields of a memory-map file "
        "with their resolved addresses");
    cmd->add_option("FILE", options->file, "Memory-map or section-placement XML file")->required();
    cmd->add_option("--macros", options->macros, "Macro values for the file, as NAME=value;NAME2=value2");
    cmd->add_flag("--trace-warnings", options->traceWarnings, "Show the template preprocessor's warnings");
    cmd->add_flag("--json", options->json,
                  "Print one JSON object: the listed nodes with kind, name, address, size, access and "
                  "children");
    cmd->add_option("--expansion-limit", options->expansionLimit,
                    "Largest macro expansion, in bytes (K, M, G suffixes; default 16M; 0 lifts it)");
    cmd->add_option("--output-limit", options->outputLimit,
                    "Most bytes the template may copy, include or expand (default 256M; 0 lifts it)");
    cmd->callback([options, &ctx] { runMemmap(*options, ctx); });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
