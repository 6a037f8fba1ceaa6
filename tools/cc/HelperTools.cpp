/*
 * Implements the xmlcp and mkhdr helper commands. Both first run their arguments through
 * splitArguments, which joins every -D definition into one semicolon-separated macro string and
 * requires exactly two positional paths. xmlcp parses that string into a macro map, runs the XML
 * processor on the source and saves the destination only when no error was reported. mkhdr loads
 * the memory map with the raw macro text and writes the header built by memoryMapHeader. In that
 * header, writeElement walks the element tree recursively and passes register and bit-field names
 * down, so nested elements get prefixed macro names.
 */
#include "HelperTools.h"

#include "base/FileUtil.h"
#include "builder/MemoryMap.h"
#include "project/XMLPP2.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace orrin::cc {
namespace {

// Splits -DNAME=VALUE options from the positional arguments; false (with a
// message) on a malformed definition.
bool splitArguments(const char* tool, const std::vector<std::string>& arguments, std::string& macros,
                    std::vector<std::string>& positional, std::ostream& err) {
    for (const auto& arg : arguments) {
        if (arg.starts_with("-D")) {
            std::string definition = arg.substr(2);
            // A definition that is empty, starts with '=' or contains ';' is rejected, because ';'
            // separates definitions in the joined macro string and would split one definition into
            // two.
            if (definition.empty() || definition[0] == '=' || definition.find(';') != std::string::npos) {
                err << tool << ": invalid macro definition '" << arg << "'\n";
                return false;
            }
            if (!macros.empty()) macros += ';';
            macros += definition;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << tool << ": unknown option " << arg << "\n";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // Both tools need exactly two paths; the usage text names them according to the tool.
    if (positional.size() != 2) {
        err << "usage: " << tool << " [-DNAME=VALUE]... "
            << (std::string(tool) == "xmlcp" ? "SOURCE DEST" : "MEMORYMAP HEADER") << "\n";
        return false;
    }
    return true;
}

// Letters and digits are upper-cased and every other character becomes '_'; an empty result or one
// starting with a digit gets a leading '_'. For example "gpio-a.h" gives "GPIO_A_H" and "2x" gives
// "_2X".
std::string identifier(std::string_view name) {
    std::string id;
    for (char c : name)
        id += std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c)))
                                                          : '_';
    if (id.empty() || std::isdigit(static_cast<unsigned char>(id[0]))) id.insert(0, "_");
    return id;
}

std::string hex(uint32_t value) {
    char text[16];
    // Eight hex digits with a 'u' suffix make each value an unsigned C constant, e.g. 0x40000000u
    // (11 characters plus the terminator fit in the buffer).
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

void writeElement(std::ostringstream& out, const MemoryMapElement& e, const std::string& registerName,
                  const std::string& fieldName) {
    std::string name = e.hasName() ? identifier(e.name()) : std::string();
    switch (e.type()) {
        case kMemorySegmentElement:
            if (!name.empty()) {
                out << "\n#define " << name << "_START " << hex(e.start()) << "\n";
                out << "#define " << name << "_SIZE " << hex(e.size()) << "\n";
            }
            break;
        case kRegisterElement:
            if (!name.empty()) {
                // The register width comes from its size in bytes: 1 gives 8 bits, 2 gives 16 bits
                // and any other size gives 32 bits.
                unsigned bits = e.size() == 1 ? 8 : e.size() == 2 ? 16 : 32;
                out << "#define " << name << " (*(volatile uint" << bits << "_t *)" << hex(e.start())
                    << ")\n";
                out << "#define " << name << "_ADDRESS " << hex(e.start()) << "\n";
            }
            break;
        case kBitFieldElement:
            if (!name.empty() && !registerName.empty()) {
                // A zero size counts as one bit. The mask is `width` ones shifted to bit start &
                // 31, so start 4 and size 3 give 0x00000070u. A width of 32 or more gives all
                // ones, which avoids shifting by 32.
                uint32_t width = e.size() ? e.size() : 1;
                uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << (e.start() & 31);
                out << "#define " << registerName << "_" << name << "_BIT " << (e.start() & 31) << "\n";
                out << "#define " << registerName << "_" << name << "_MASK " << hex(mask) << "\n";
            }
            break;
        case kEnumElement:
            if (!name.empty() && !fieldName.empty())
                out << "#define " << fieldName << "_" << name << " " << e.start() << "u\n";
            break;
        default:
            break;
    }
    // A register's children use its name as their register prefix. A bit field under a register
    // gives its children REGISTER_FIELD as their prefix, so enum "ON" under field "EN" of register
    // "CTRL" is written as CTRL_EN_ON.
    std::string childRegister = e.type() == kRegisterElement ? name : registerName;
    std::string childField =
        e.type() == kBitFieldElement && !registerName.empty() ? registerName + "_" + name : fieldName;
    for (auto* c = e.firstChildMapElement(); c; c = c->nextSiblingMapElement())
        writeElement(out, *c, childRegister, childField);
}

}  // namespace

std::string memoryMapHeader(const MemoryMap& map, const std::string& guard) {
    std::ostringstream out;
    out << "/* Addresses of the memory map "
        << (map.path().empty() ? std::string("(text)") : fileNameOf(map.path()))
        << "; written by mkhdr. */\n";
    // The include guard wraps everything that follows; stdint.h supplies the uintN_t types used in
    // the register macros.
    out << "#ifndef " << guard << "\n#define " << guard << "\n\n#include <stdint.h>\n";
    if (const MemoryMapElement* root = map.rootElement()) writeElement(out, *root, "", "");
    out << "\n#endif\n";
    return out.str();
}

int runXmlcp(const std::vector<std::string>& arguments, std::ostream& err) {
    std::string macroText;
    std::vector<std::string> files;
    if (!splitArguments("xmlcp", arguments, macroText, files, err)) return 1;
    MacroMap macros;
    parseMacroDefinitions(macroText, macros);
    XMLPP2 processor;
    bool failed = false;
    processor.setMessageHandler([&](XMLPP2::Severity severity, const std::string& text) {
        err << "xmlcp: " << (severity == XMLPP2::Severity::Warning ? "warning: " : "") << text << "\n";
    });
    try {
        processor.loadAndProcess(files[0], macros, true);
        // Errors reported through the message handler leave the destination unwritten; the
        // destination is saved only after a run with no errors.
        if (processor.hasErrors())
            failed = true;
        else
            processor.save(files[1]);
    } catch (const std::exception& e) {
        err << "xmlcp: " << e.what() << "\n";
        return 1;
    }
    return failed ? 1 : 0;
}

int runMkhdr(const std::vector<std::string>& arguments, std::ostream& err) {
    std::string macros;
    std::vector<std::string> files;
    if (!splitArguments("mkhdr", arguments, macros, files, err)) return 1;
    MemoryMap map;
    if (!map.load(files[0], macros)) {
        err << "mkhdr: cannot load memory map " << files[0] << ": " << map.errorMessage() << "\n";
        return 1;
    }
    try {
        // The include guard comes from the header's own file name, so "board.h" gives BOARD_H.
        writeFileAtomic(files[1], memoryMapHeader(map, identifier(fileNameOf(files[1]))));
    } catch (const std::exception& e) {
        err << "mkhdr: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace orrin::cc
