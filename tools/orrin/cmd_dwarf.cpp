// `orrin dwarf`: the DWARF debugging information of an ELF file: units, line
// tables, address to source and back, types, call-frame rules, and debugger
// expressions over the program's names.
#include "Command.h"
#include "Json.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "debug/expressions/ParserException.h"
#include "objfile/DwarfConstants.h"
#include "objfile/DwarfTypeReport.h"
#include "objfile/ElfDwarfDebuggerDwarfExpressionEvaluator.h"
#include "objfile/ElfDwarfFile.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orrin::DwarfEntry;
using orrin::DwarfFile;

// One set per subcommand: addCommand makes a fresh instance for each. Depending on the subcommand,
// arguments holds addresses, a FILE:LINE location, a type name, a PC, or the words of an
// expression.
struct DwarfCommandOptions {
    std::string file;
    bool warnings = false;
    bool json = false;
    bool functions = false;
    bool inlines = false;
    std::string executable;  // -e FILE
    std::vector<std::string> arguments;
    std::string pc;
    std::vector<std::string> registers;
};

// The file and its reader, with warnings on standard error when asked for.
struct OpenedFile {
    // The file is loaded before the sink is attached, and the sink is attached only with
    // --warnings.
    explicit OpenedFile(const DwarfCommandOptions& options) : elf(options.file) {
        elf.load();
        if (options.warnings) elf.setDwarfSink(&sink);
    }
    // Runs whenever the handler leaves, by return or by exception, so collected warnings are
    // printed even when the command fails. Each warning ends with exactly one newline.
    ~OpenedFile() {
        for (const std::string& w : sink.warnings()) {
            std::cerr << "orrin: dwarf: warning: " << w;
            if (!w.empty() && w.back() != '\n') std::cerr << '\n';
        }
    }
    // Declared before elf, so it is destroyed after it: the sink outlives the reader that holds a
    // pointer to it.
    orrin::DwarfCollectingSink sink;
    orrin::ElfDwarfFile elf;
};

// Addresses are hexadecimal with or without "0x", as the GNU tools read them.
uint64_t parseAddress(std::string_view text) {
    // "0x8000", "0X8000" and "8000" all give 32768. Empty digits (including a bare "0x"), more
    // than 16 digits, or trailing characters are rejected.
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || digits.size() > 16 || error != std::errc() || end != digits.data() + digits.size())
        throw orrin::cli::CommandError("not an address: " + std::string(text));
    return value;
}

// Calls `each` with every whitespace-separated word of standard input, and
// `answer` whenever all that has arrived is used up, before waiting for
// more: a program that drives us through a pipe gets each answer as soon as
// it asks, a file is read in large blocks. Lines are bounded as elsewhere.
template <typename Each, typename Answer>
void forEachInputWord(Each&& each, Answer&& answer) {
    // Standard input is read in 64 KiB blocks straight from the descriptor, not through std::cin.
    // A read returns what has arrived, which is what lets answer run before blocking.
    std::vector<char> buffer(size_t(1) << 16);
    std::string partial;  // a line that runs past the end of a read
    uint64_t lineNumber = 1;
    // Splits on isspace and passes each non-empty run to each. Words never span two calls, because
    // callers pass whole lines.
    auto words = [&](std::string_view text) {
        size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            size_t start = at;
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            if (at > start) each(text.substr(start, at - start));
        }
    };
    // Checks only the length bound, counting bytes already held in partial, so a line split across
    // many reads is checked against its running total.
    auto line = [&](std::string_view text) {
        if (partial.size() + text.size() > orrin::kMaxLineLength)
            throw orrin::HException("line " + std::to_string(lineNumber) + " is longer than " +
                                    std::to_string(orrin::kMaxLineLength) + " bytes");
    };
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw orrin::HException(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        std::string_view chunk(buffer.data(), size_t(n));
        // Each complete line in the block is handled here. If earlier reads left the start of this
        // line in partial, the two are joined before splitting into words.
        for (size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
            std::string_view text = chunk.substr(0, newline);
            line(text);
            if (partial.empty()) {
                words(text);
            } else {
                partial.append(text);
                words(partial);
                partial.clear();
            }
            ++lineNumber;
            chunk.remove_prefix(newline + 1);
        }
        // The unterminated rest of the block is checked and kept in partial for the next read.
        line(chunk);
        partial.append(chunk);
        // answer runs after every read, whether or not a line ended, so a caller that writes an
        // address and waits gets its reply.
        answer();
    }
    // At end of input, the words of a last line without a newline are still used, then answer runs
    // once more.
    words(partial);
    answer();
}

// Zero-padded to at least width digits: 0x1234 gives "0x00001234", and a value wider than the
// width is printed in full.
std::string hex(uint64_t value, int width = 8) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, width, value);
    return text;
}

const char* unitTypeName(const orrin::DwarfCompileUnit& unit) {
    // Units before DWARF 5 carry no unit type, so they are all reported as compile units. A
    // version 5 type outside the six known ones gives "unknown".
    if (unit.version() < 5) return "compile";
    switch (unit.unitType()) {
        case orrin::dwarf::DW_UT_compile:
            return "compile";
        case orrin::dwarf::DW_UT_type:
            return "type";
        case orrin::dwarf::DW_UT_partial:
            return "partial";
        case orrin::dwarf::DW_UT_skeleton:
            return "skeleton";
        case orrin::dwarf::DW_UT_split_compile:
            return "split_compile";
        case orrin::dwarf::DW_UT_split_type:
            return "split_type";
    }
    return "unknown";
}

using orrin::cli::Json;

void units(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    OpenedFile opened(options);
    if (options.json) {
        Json list = Json::array();
        for (const auto& unit : opened.elf.dwarf().units()) {
            Json ranges = Json::array();
            for (const orrin::DwarfRange& r : unit->ranges())
                ranges.push_back({{"start", r.start}, {"end", r.end}});
            list.push_back({{"offset", unit->offset()},
                            {"version", unit->version()},
                            {"unit_type", unitTypeName(*unit)},
                            {"name", unit->name()},
                            {"producer", unit->producer()},
                            {"ranges", std::move(ranges)}});
        }
        // printJson's result is returned as a void expression, which ends the function after the
        // JSON.
        return orrin::cli::printJson(ctx.out(), {{"file", options.file}, {"units", std::move(list)}});
    }
    for (const auto& unit : opened.elf.dwarf().units()) {
        std::string ranges;
        for (const orrin::DwarfRange& r : unit->ranges()) {
            if (!ranges.empty()) ranges += ' ';
            ranges += hex(r.start) + "-" + hex(r.end);
        }
        ctx.out() << hex(unit->offset()) << '\t' << unit->version() << '\t' << unitTypeName(*unit) << '\t'
                  << unit->name() << '\t' << unit->producer() << '\t' << ranges << '\n';
    }
}

// Text is collected per unit and written after each unit, so the buffer holds one unit's rows at a
// time. JSON rows are collected for the whole file. Units without a line table are skipped.
void lines(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    OpenedFile opened(options);
    std::string out;
    Json rows = Json::array();
    for (const auto& unit : opened.elf.dwarf().units()) {
        const orrin::SourceAddressMap* table = unit->lineTable();
        if (table == nullptr) continue;
        for (const auto& sequence : table->sequences()) {
            for (uint32_t i = 0; i < sequence.rowCount; ++i) {
                // A sequence's rows are the contiguous slice of the table starting at firstRow,
                // rowCount rows long.
                const orrin::SourceRow& row = table->rows()[sequence.firstRow + i];
                if (options.json) {
                    rows.push_back(
                        {{"address", row.address}, {"file", table->fileName(row.file)}, {"line", row.line}});
                    continue;
                }
                out += hex(row.address) + ' ' + table->fileName(row.file) + ':' + std::to_string(row.line) +
                       '\n';
            }
        }
        ctx.out() << out;
        out.clear();
    }
    if (options.json) orrin::cli::printJson(ctx.out(), {{"file", options.file}, {"rows", std::move(rows)}});
}

Json placeJson(const DwarfFile::AddressInfo& info) {
    return Json{{"function", info.function.empty() ? Json(nullptr) : Json(info.function)},
                {"file", info.found && !info.file.empty() ? Json(info.file) : Json(nullptr)},
                {"line", info.found && info.line ? Json(info.line) : Json(nullptr)},
                {"discriminator", info.discriminator ? Json(info.discriminator) : Json(nullptr)}};
}

void addr2line(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    // binutils' spelling "-e FILE": then every argument is an address.
    DwarfCommandOptions resolved = options;
    if (!options.executable.empty()) {
        // With -e, CLI11 has put the first address into FILE. For "addr2line -e prog 0x100 0x200",
        // FILE is "0x100", so it is moved to the front of the arguments, giving the list 0x100,
        // 0x200.
        if (!options.file.empty()) resolved.arguments.insert(resolved.arguments.begin(), options.file);
        resolved.file = options.executable;
    } else if (options.file.empty()) {
        throw orrin::cli::CommandError("addr2line needs the program file: FILE or -e FILE");
    }
    OpenedFile opened(resolved);
    DwarfFile& dwarf = opened.elf.dwarf();
    std::string out;
    // Appends the decimal digits straight into out, with no temporary string.
    auto number = [&](uint32_t value) {
        char digits[16];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    // What binutils prints: the function with -f, then FILE:LINE, "??:0"
    // where nothing is known, "FILE:?" where only the function is.
    auto place = [&](bool found, std::string_view file, uint32_t line, uint32_t discriminator,
                     std::string_view function) {
        if (options.functions) {
            out.append(function.empty() ? "??" : function);
            out += '\n';
        }
        if (!found) {
            out += "??:0\n";
            return;
        }
        out.append(file.empty() ? "??" : file);
        out += ':';
        if (line == 0) {
            out += "?\n";
            return;
        }
        number(line);
        // A non-zero discriminator is appended, as in "main.c:12 (discriminator 3)".
        if (discriminator != 0) {
            out += " (discriminator ";
            number(discriminator);
            out += ')';
        }
        out += '\n';
    };
    Json answers = Json::array();
    auto one = [&](std::string_view text) {
        uint64_t address = parseAddress(text);
        if (options.json) {
            Json answer{{"address", address}};
            answer.update(placeJson(dwarf.describeAddress(address)));
            if (options.inlines) {
                Json chain = Json::array();
                std::vector<DwarfFile::AddressInfo> infos = dwarf.describeInlineChain(address);
                // Index 0 is skipped because the answer's own place already comes from
                // describeAddress; the rest form "inlined_into".
                for (size_t i = 1; i < infos.size(); ++i) chain.push_back(placeJson(infos[i]));
                answer["inlined_into"] = std::move(chain);
            }
            answers.push_back(std::move(answer));
            return;
        }
        // With -i, every entry of the chain is printed in turn, each preceded by its function when
        // -f is given.
        if (options.inlines) {
            for (const DwarfFile::AddressInfo& info : dwarf.describeInlineChain(address))
                place(info.found, info.file, info.line, info.discriminator, info.function);
        } else {
            DwarfFile::AddressView view = dwarf.lookUpAddress(address);
            place(view.found, view.file, view.line, view.discriminator, view.function);
        }
        // Text output is written out once it passes 64 KiB, so many arguments do not grow one huge
        // buffer.
        if (out.size() > 65536) {
            ctx.out() << out;
            out.clear();
        }
    };
    if (options.json) {
        // One document: the addresses of the arguments, else of all of standard input.
        if (resolved.arguments.empty()) {
            // The JSON form needs the whole list, so all of standard input is read first and
            // answer does nothing.
            forEachInputWord([&](std::string_view word) { resolved.arguments.emplace_back(word); }, [] {});
        }
        for (const std::string& a : resolved.arguments) one(a);
        return orrin::cli::printJson(ctx.out(), {{"file", resolved.file}, {"addresses", std::move(answers)}});
    }
    if (!resolved.arguments.empty()) {
        for (const std::string& a : resolved.arguments) one(a);
    } else {
        // Without arguments, addresses stream from standard input. Each answer is flushed at once
        // so that a program driving this through a pipe is not left waiting.
        forEachInputWord(one, [&] {
            ctx.out() << out << std::flush;
            out.clear();
        });
    }
    // Writes whatever the last addresses left in the buffer.
    ctx.out() << out;
}

void where(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    const std::string& location = options.arguments.at(0);
    // Split at the last colon, so a file name that itself contains colons keeps them. A missing or
    // trailing colon is rejected.
    size_t colon = location.rfind(':');
    if (colon == std::string::npos || colon + 1 == location.size())
        throw orrin::cli::CommandError("expected FILE:LINE, got " + location);
    std::string file = location.substr(0, colon);
    unsigned long line = 0;
    try {
        line = std::stoul(location.substr(colon + 1));
    } catch (const std::exception&) {
        throw orrin::cli::CommandError("expected FILE:LINE, got " + location);
    }
    OpenedFile opened(options);
    // A line number that does not fit in 32 bits finds no addresses and ends in the same "no code
    // at" error.
    std::vector<uint64_t> addresses = line > 0xFFFFFFFFul
                                          ? std::vector<uint64_t>{}
                                          : opened.elf.dwarf().addressesOfLine(file, uint32_t(line));
    if (addresses.empty()) throw orrin::cli::CommandError("no code at " + location);
    if (options.json)
        return orrin::cli::printJson(ctx.out(), {{"location", location}, {"addresses", addresses}});
    for (uint64_t a : addresses) ctx.out() << hex(a) << '\n';
}

void type(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    OpenedFile opened(options);
    DwarfFile& dwarf = opened.elf.dwarf();
    const std::string& name = options.arguments.at(0);
    const DwarfEntry* entry = dwarf.findType(name);
    if (entry == nullptr) throw orrin::cli::CommandError("no type named " + name);
    if (options.json) {
        // The report's lines, as the text shows them.
        Json lines = Json::array();
        // The JSON form carries the same report the text form prints, split into an array of its
        // lines.
        std::istringstream report(orrin::dwarfTypeReport(dwarf, entry));
        for (std::string line; std::getline(report, line);) lines.push_back(line);
        return orrin::cli::printJson(ctx.out(), {{"type", name}, {"report", std::move(lines)}});
    }
    ctx.out() << orrin::dwarfTypeReport(dwarf, entry);
}

void unwind(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    // The PC is parsed before the file is opened, so a malformed address fails without loading
    // anything.
    uint64_t pc = parseAddress(options.arguments.at(0));
    OpenedFile opened(options);
    DwarfFile& dwarf = opened.elf.dwarf();
    // No frame section and no rule covering the PC are two separate errors; --warnings may explain
    // the second.
    if (dwarf.frames() == nullptr) throw orrin::cli::CommandError("no .debug_frame in " + options.file);
    std::optional<orrin::DwarfFrameState> state = dwarf.computeRegisters(pc);
    if (!state) throw orrin::cli::CommandError("no frame rules at " + hex(pc) + " (see --warnings)");
    if (options.json) {
        Json registers = Json::array();
        for (const auto& [reg, rule] : state->registers)
            registers.push_back({{"register", reg},
                                 {"rule", orrin::DwarfFrameState::ruleText(rule, false)},
                                 {"return_address", reg == state->returnAddressRegister}});
        return orrin::cli::printJson(ctx.out(), {{"pc", pc},
                                                 {"function_start", state->functionStart},
                                                 {"function_end", state->functionEnd},
                                                 {"row", state->location},
                                                 {"cfa", orrin::DwarfFrameState::ruleText(state->cfa, true)},
                                                 {"registers", std::move(registers)}});
    }
    ctx.out() << "function " << hex(state->functionStart) << "-" << hex(state->functionEnd) << "\n";
    ctx.out() << "row " << hex(state->location) << "\n";
    ctx.out() << "CFA " << orrin::DwarfFrameState::ruleText(state->cfa, true) << "\n";
    for (const auto& [reg, rule] : state->registers)
        ctx.out() << "r" << reg << ' ' << orrin::DwarfFrameState::ruleText(rule, false)
                  << (reg == state->returnAddressRegister ? " (return address)" : "") << "\n";
}

void print(orrin::cli::CommandContext& ctx, const DwarfCommandOptions& options) {
    OpenedFile opened(options);
    orrin::ElfDwarfDebuggerDwarfExpressionEvaluator evaluator(opened.elf);
    // Without --pc no program counter is set for the evaluator.
    if (!options.pc.empty()) evaluator.setProgramCounter(parseAddress(options.pc));
    for (const std::string& r : options.registers) {
        // NUMBER=VALUE: a DWARF register number and a C number.
        size_t eq = r.find('=');
        uint64_t number = 0, value = 0;
        size_t used = 0, valueUsed = 0;
        try {
            // The register number must be a decimal run that ends exactly at '='. The value uses
            // base 0, so hex, octal and decimal all work: "0=0x20000010" sets register 0 to
            // 536870928.
            number = std::stoull(r.substr(0, eq), &used, 10);
            if (eq != std::string::npos) value = std::stoull(r.substr(eq + 1), &valueUsed, 0);
        } catch (const std::exception&) {
            // Any conversion failure clears used, which makes the check below reject the option.
            used = 0;
        }
        // Rejected when there is no '=', when the number is not the whole text before '=', when
        // the value is empty or has trailing characters, or when the number is above 65535.
        if (eq == std::string::npos || used == 0 || used != eq || valueUsed == 0 ||
            valueUsed != r.size() - eq - 1 || number > 0xFFFF)
            throw orrin::cli::CommandError("expected --register NUMBER=VALUE, got " + r);
        evaluator.image().setRegister(uint32_t(number), value);
    }
    std::string text;
    // The arguments are joined with single spaces, so an expression split into several shell words
    // still evaluates as one.
    for (const std::string& a : options.arguments) text += (text.empty() ? "" : " ") + a;
    // splitFormat separates a format from the expression. Only the expression is evaluated, and
    // the format is passed to describe when the value is shown.
    auto [format, expression] = orrin::DwarfExpressionEvaluator::splitFormat(text);
    orrin::ExpressionValue value = evaluator.evaluate(expression);
    std::string shown = evaluator.describe(value, format);
    if (options.json)
        return orrin::cli::printJson(ctx.out(),
                                     {{"expression", text}, {"type", value.typeName()}, {"value", shown}});
    ctx.out() << shown << '\n';
}

using Handler = void (*)(orrin::cli::CommandContext&, const DwarfCommandOptions&);

CLI::App* addCommand(CLI::App* dwarf, orrin::cli::CommandContext& ctx, const char* name,
                     const char* description, Handler handler, std::shared_ptr<DwarfCommandOptions>& options,
                     bool fileRequired = true) {
    // The caller's pointer is replaced with a fresh instance on each call, so setup's o refers to
    // the options of the subcommand just added while it adds that subcommand's extra options.
    options = std::make_shared<DwarfCommandOptions>();
    auto* cmd = dwarf->add_subcommand(name, description);
    // addr2line makes FILE optional because -e can supply the file instead.
    cmd->add_option("FILE", options->file, "ELF file with debugging information")->required(fileRequired);
    cmd->add_flag("--warnings", options->warnings,
                  "Report problems in the debugging information on standard error");
    cmd->add_flag("--json", options->json, "Print one JSON document instead of the text");
    auto captured = options;
    // The callback holds its own shared_ptr copy, so the options stay alive after o moves on to
    // the next subcommand.
    cmd->callback([&ctx, captured, handler] { handler(ctx, *captured); });
    return cmd;
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* dwarf = app.add_subcommand("dwarf", "Read the DWARF debugging information of an ELF file");
    // Exactly one of the dwarf subcommands must be given.
    dwarf->require_subcommand(1);
    std::shared_ptr<DwarfCommandOptions> o;

    addCommand(dwarf, ctx, "units",
               "List the units: offset, version, unit type, name, producer, address ranges (tab-separated)",
               units, o);
    addCommand(dwarf, ctx, "lines",
               "List the line-table rows as \"0xADDRESS FILE:LINE\", in address order per sequence", lines,
               o);
    auto* a2l =
        addCommand(dwarf, ctx, "addr2line",
                   "Print FILE:LINE of each address (\"??:0\" where none), as binutils' addr2line does; "
                   "addresses come from the arguments or standard input",
                   addr2line, o, false);
    // These options land on addr2line's own instance, because o was reassigned by the addCommand
    // call just before.
    a2l->add_flag("-f,--functions", o->functions,
                  "Also print the (innermost inlined) function name, on the line before");
    a2l->add_flag("-i,--inlines", o->inlines,
                  "Also print, for each inlined call that holds the address, the caller and the call's "
                  "FILE:LINE");
    a2l->add_option("-e,--exe", o->executable,
                    "The program file, as binutils spells it (then FILE is an address)");
    a2l->add_option("ADDRESS", o->arguments, "Hexadecimal addresses");
    auto* w = addCommand(dwarf, ctx, "where", "Print the code addresses of a source line", where, o);
    // where reads only the first element of arguments.
    w->add_option("LOCATION", o->arguments, "FILE:LINE (FILE may be a trailing part of the path)")
        ->required();
    auto* t =
        addCommand(dwarf, ctx, "type", "Show a type's kind, size and members with their offsets", type, o);
    t->add_option("NAME", o->arguments, "Type name, e.g. \"struct config\", a typedef or a base type")
        ->required();
    auto* u =
        addCommand(dwarf, ctx, "unwind", "Show the CFA rule and register rules in force at PC", unwind, o);
    u->add_option("PC", o->arguments, "Hexadecimal program counter")->required();
    auto* p = addCommand(
        dwarf, ctx, "print",
        "Evaluate a debugger expression over the program's names against its initialised data", print, o);
    p->add_option("EXPRESSION", o->arguments,
                  "e.g. \"sizeof(struct config)\", \"&table[3]\", \"table[3].name\"")
        ->required();
    p->add_option("--pc", o->pc, "Resolve local names in the scopes that hold this address");
    p->add_option("--register", o->registers,
                  "NUMBER=VALUE: a register's value by DWARF number (repeatable), e.g. 0=0x20000010")
        ->allow_extra_args(false);
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
