// orrin expr: evaluates a C-like expression and prints the value and its type,
// e.g. "8 (long long)". With --elf the names of an ELF file take part: its
// symbols, and with debugging information its variables and types, read from
// the file's initialised data.
#include "Command.h"
#include "InputFile.h"

#include "debug/expressions/BaseType.h"
#include "debug/expressions/ExpressionValue.h"
#include "debug/expressions/MemoryAccessException.h"
#include "debug/expressions/ParserException.h"
#include "debug/expressions/SimpleExpressionParser.h"
#include "objfile/ElfDwarfDebuggerDwarfExpressionEvaluator.h"
#include "objfile/ElfDwarfFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string hexText(const orrin::ExpressionValue& value) {
    int size = value.size() > 0 && value.size() < 8 ? value.size() : 8;
    std::uint64_t bits = value.asUnsigned();
    if (size < 8) bits &= (std::uint64_t{1} << (size * 8)) - 1;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(bits));
    return buffer;
}

std::string describe(const orrin::ExpressionValue& value, bool hex) {
    std::string text;
    if (value.kind() == orrin::ExpressionValue::Kind::String)
        text = "\"" + value.text() + "\"";
    else if (hex && value.isInteger())
        text = hexText(value);
    else
        text = value.toString();
    return text + " (" + value.typeName() + ")";
}

// The file's own bytes as memory, and nothing more: the part of a segment
// that the file does not hold (.bss, stacks, heaps) has no value until the
// program runs, so reading it fails instead of giving zeros. The last failed
// read is kept so that the error can name what was being read.
class FileBytesTarget : public orrin::DwarfTargetInterface {
public:
    explicit FileBytesTarget(const orrin::ElfFile& elf) : elf_(elf), image_(elf) {}

    bool writeBytes(uint32_t, uint32_t, const uint8_t*) override { return false; }
    bool writeUint32s(uint32_t, uint32_t, const uint32_t*) override { return false; }
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override {
        failed_ = firstMissing(address, length);
        return !failed_ && image_.readBytes(address, length, data);
    }
    bool readUint32s(uint32_t address, uint32_t count, uint32_t* values) override {
        failed_ = count > (1u << 24) ? std::optional<uint64_t>(address)
                                     : firstMissing(address, uint64_t(count) * 4);
        return !failed_ && image_.readUint32s(address, count, values);
    }
    std::optional<uint64_t> registerByName(const std::string& name) override {
        throw orrin::ParserException("@" + name + ": registers have no value without a running target");
    }

    // The address of the last read's first missing byte, if it failed for that.
    const std::optional<uint64_t>& failedAddress() const { return failed_; }

private:
    std::optional<uint64_t> firstMissing(uint64_t address, uint64_t length) const {
        for (uint64_t at = address, end = address + length; at < end;) {
            const orrin::ElfProgram* holder = nullptr;
            for (const orrin::ElfProgram& p : elf_.programs())
                if (p.type == orrin::ElfFile::PT_LOAD && p.vaddr <= at && at < uint64_t(p.vaddr) + p.filesz) {
                    holder = &p;
                    break;
                }
            if (holder == nullptr) return at;
            at = uint64_t(holder->vaddr) + holder->filesz;
        }
        return std::nullopt;
    }

    const orrin::ElfFile& elf_;
    orrin::ElfImageTarget image_;
    std::optional<uint64_t> failed_;
};

// Why the byte at `address` could not be read, naming the symbol and the
// section that hold it where the file has them.
std::string unreadable(const orrin::ElfFile& elf, uint64_t address) {
    char where[24];
    std::snprintf(where, sizeof where, "0x%08llX", static_cast<unsigned long long>(address));
    std::string text = "cannot read ";
    const orrin::ElfSymbol* holder = nullptr;
    for (const orrin::ElfSymbol* s : elf.addressedSymbols()) {
        if (s->value() > address) break;
        if (address < uint64_t(s->value()) + std::max<uint32_t>(s->record().size, 1)) holder = s;
    }
    if (holder != nullptr) text += std::string(holder->name()) + " at ";
    text += where;
    const orrin::ElfSection* section =
        address <= 0xFFFFFFFFu ? elf.sectionContaining(uint32_t(address), 1) : nullptr;
    std::string sectionName = section ? std::string(elf.sectionName(*section)) : std::string();
    bool inSegment = false;
    for (const orrin::ElfProgram& p : elf.programs())
        inSegment |=
            p.type == orrin::ElfFile::PT_LOAD && p.vaddr <= address && address < uint64_t(p.vaddr) + p.memsz;
    if (inSegment || (section && section->type == orrin::ElfFile::SHT_NOBITS))
        text += " (" + (sectionName.empty() ? std::string("zero-filled memory") : sectionName) +
                "): the file holds no bytes there, its value exists only on a running target";
    else
        text += ": not in the file's loadable image";
    return text;
}

// The symbol of a name that has no type in the debugging information (a
// linker symbol, a function, any symbol of a file without it): an object at
// the symbol's address, whose value is that address, so that both `main + 4`
// and `&main` give it.
class SymbolOnlyType : public orrin::BaseType {
public:
    SymbolOnlyType(std::string symbol, uint32_t size) : symbol_(std::move(symbol)), size_(size) {}
    std::string name() const override { return "symbol"; }
    std::string symbol_;
    uint32_t size_;
};

// The file's evaluation context, with names known only to the symbol table
// made addressable.
class ElfExpressionEvaluator : public orrin::ElfDwarfDebuggerDwarfExpressionEvaluator {
public:
    using ElfDwarfDebuggerDwarfExpressionEvaluator::ElfDwarfDebuggerDwarfExpressionEvaluator;

    orrin::ExpressionValue lookupSymbol(const std::string& name) override {
        orrin::ExpressionValue value = ElfDwarfDebuggerDwarfExpressionEvaluator::lookupSymbol(name);
        if (!value.isInteger()) return value;
        const orrin::ElfSymbol* symbol = dwarf().elf().symbolByName(name);
        if (symbol == nullptr && dwarf().findFunction(name) == nullptr) return value;
        uint32_t size = symbol != nullptr ? symbol->record().size : 0;
        return orrin::ExpressionValue::marker(value.asUnsigned(), 4,
                                              std::make_shared<SymbolOnlyType>(name, size));
    }
    orrin::ExpressionValue load(const orrin::ExpressionValue& marker) override {
        if (!symbolOnly(marker)) return ElfDwarfDebuggerDwarfExpressionEvaluator::load(marker);
        return orrin::ExpressionValue::unsignedInteger(marker.data(), 4);
    }
    orrin::ExpressionValue addressOf(const orrin::ExpressionValue& marker) override {
        return symbolOnly(marker) ? load(marker)
                                  : ElfDwarfDebuggerDwarfExpressionEvaluator::addressOf(marker);
    }
    orrin::ExpressionValue sizeOf(const orrin::ExpressionValue& marker) override {
        const SymbolOnlyType* type = symbolOnly(marker);
        if (type == nullptr) return ElfDwarfDebuggerDwarfExpressionEvaluator::sizeOf(marker);
        if (type->size_ == 0)
            throw orrin::ParserException(type->symbol_ + " has no type and no size in the symbol table");
        return orrin::ExpressionValue::unsignedInteger(type->size_, 4);
    }

    static const SymbolOnlyType* symbolOnly(const orrin::ExpressionValue& value) {
        return value.kind() == orrin::ExpressionValue::Kind::Marker
                   ? dynamic_cast<const SymbolOnlyType*>(value.type().get())
                   : nullptr;
    }
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Evaluates over the file's names: markers (the program's own objects) are
// shown as the debugger shows them, with their DWARF type's name.
std::string evaluateWithElf(const std::string& path, const std::string& text, bool hex) {
    orrin::ElfDwarfFile file(path);
    file.load();
    ElfExpressionEvaluator evaluator(file);
    FileBytesTarget target(file.elf());
    evaluator.attach(&target);
    try {
        orrin::ExpressionValue value = evaluator.evaluate(text);
        if (ElfExpressionEvaluator::symbolOnly(value)) value = evaluator.load(value);
        if (value.kind() != orrin::ExpressionValue::Kind::Marker) return describe(value, hex);
        std::string typeName = value.type() ? value.type()->name() : value.typeName();
        std::string shown;
        if (hex && !evaluator.isArray(value) && !evaluator.isPointer(value)) {
            orrin::ExpressionValue loaded;
            bool aggregate = false;
            try {
                loaded = evaluator.load(value);
            } catch (const orrin::ParserException&) {
                aggregate = true;  // structures and unions are shown member by member
            }
            if (!aggregate && loaded.isInteger()) shown = hexText(loaded);
        }
        if (shown.empty()) shown = evaluator.describe(value);
        return shown + " (" + typeName + ")";
    } catch (const orrin::MemoryAccessException&) {
        if (!target.failedAddress()) throw;
        throw orrin::cli::CommandError(unreadable(file.elf(), *target.failedAddress()));
    }
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* cmd =
        app.add_subcommand("expr", "Evaluate a C-like expression, over the names of an ELF file with --elf");
    cmd->footer(
        "Prints the value and its type name, e.g. `orrin expr '1 << 2 + 1'` prints \"8 (long long)\".\n"
        "Several arguments are joined with spaces. Integer literals are 64-bit signed; a leading 0\n"
        "means octal, 0x hexadecimal, 0b binary.\n"
        "With --elf, symbols name their addresses (`main + 4`); with debugging information, variables,\n"
        "members, `&name` and `sizeof` use the program's types, and values are read from the file's\n"
        "initialised data (uninitialised data such as .bss has no value in the file).");
    auto words = std::make_shared<std::vector<std::string>>();
    auto hex = std::make_shared<bool>(false);
    auto elf = std::make_shared<std::string>();
    cmd->add_option("EXPRESSION", *words, "The expression to evaluate")->required();
    cmd->add_flag("-x,--hex", *hex, "Print integers in hexadecimal (two's complement of their size)");
    auto* elfOption =
        cmd->add_option("--elf", *elf, "ELF file whose symbols, variables and types the expression may use");
    cmd->callback([&ctx, words, hex, elf, elfOption] {
        std::string text = joined(*words);
        if (elfOption->count() > 0) {
            orrin::cli::checkInputFile(*elf, orrin::cli::InputKind::LoadFile);
            ctx.out() << evaluateWithElf(*elf, text, *hex) << "\n";
            return;
        }
        orrin::ExpressionValue value = orrin::SimpleExpressionParser::shared().evaluate(text);
        ctx.out() << describe(value, *hex) << "\n";
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
