// The expression context over DWARF: debugger expressions see the program's
// own names and types. Names resolve in the scopes that hold the program
// counter, then in its function, then globally; values are read from target
// memory and registers through DwarfTargetInterface, so the same context
// serves a live target and a static image.
#pragma once

#include "debug/expressions/BaseType.h"
#include "debug/expressions/DebugExpressionParser.h"
#include "debug/expressions/TargetMemoryAccessInterface.h"
#include "objfile/DwarfFile.h"
#include "objfile/DwarfLocationExpressionEvaluator.h"
#include "objfile/DwarfTypeReport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace orrin {

// What evaluation needs of a target: its memory (bytes and words) and, for a
// stopped program, its registers by DWARF number and name.
class DwarfTargetInterface : public TargetMemoryAccessInterface {
public:
    virtual std::optional<uint64_t> readRegister(uint32_t dwarfNumber) { return std::nullopt; }
    virtual std::optional<uint64_t> registerByName(const std::string& name) { return std::nullopt; }
};

// A DWARF type as an expression value's type: the type entry (null for
// void), "pointer to" layers taken by '&', leading array dimensions already
// indexed, a bit field's place, and whether the marker holds the value
// itself (a computed value, a register's contents, a pointer result) rather
// than the object's address.
class DwarfValueType : public BaseType {
public:
    DwarfValueType(DwarfFile& file, const DwarfEntry* entry) : file_(&file), entry_(entry) {}
    std::string name() const override;

    DwarfFile* file_;
    const DwarfEntry* entry_;
    int addedPointers_ = 0;
    uint32_t indexedDimensions_ = 0;
    uint32_t bitPosition_ = 0;
    uint32_t bitSize_ = 0;
    bool immediate_ = false;
    // Why the value cannot be read (optimised out, say): only the type
    // serves then, for sizeof; every other use reports this.
    std::string unavailable_;
};

class DwarfExpressionEvaluator : public DwarfLocationExpressionEvaluator, public DebugExpressionParser {
public:
    DwarfExpressionEvaluator(DwarfFile& dwarf, DwarfTargetInterface& target);

    DwarfFile& dwarf() const { return dwarf_; }
    // How far the program runs from its link addresses (a position-
    // independent program placed by its loader): addresses of the file's
    // objects are moved by it. The program counter is given in link
    // addresses (setProgramCounter).
    void setLoadBias(uint64_t bias) { bias_ = bias; }
    void setTarget(DwarfTargetInterface& target) { target_ = &target; }

    ExpressionValue lookupScopedSymbol(const std::vector<std::string>& names) override;
    ExpressionValue lookupSymbol(const std::string& name) override;
    ExpressionValue lookupRegister(const std::string& name) override;
    bool isTypeName(const std::string& name) override;
    ExpressionValue cast(const ExpressionValue& value, const BaseType& type) override;
    bool isPointer(const ExpressionValue& marker) override;
    bool isArray(const ExpressionValue& marker) override;
    ExpressionValue dereference(const ExpressionValue& base, const ExpressionValue& index) override;
    ExpressionValue member(const ExpressionValue& object, const std::string& name) override;
    ExpressionValue load(const ExpressionValue& marker) override;
    ExpressionValue addressOf(const ExpressionValue& marker) override;
    ExpressionValue sizeOf(const ExpressionValue& marker) override;
    ExpressionValue sizeOfType(const BaseType& type) override;
    ExpressionValue addressOfLine(const std::string& file, std::int64_t line) override;
    ExpressionValue pointerAdd(const ExpressionValue& pointer, std::int64_t count) override;

    // A value as a person reads it: numbers, characters, enumerators by
    // name, pointers as "(TYPE *) 0xADDRESS <symbol+offset>" (text after a
    // character pointer), character arrays as strings, structures and
    // arrays in braces. `format` is a debugger's output letter: 'x' hex,
    // 'd' signed, 'u' unsigned, 't' binary, 'c' character, 'a' address;
    // 0 for the natural form. Throws ParserException for an unknown letter.
    std::string describe(const ExpressionValue& value, char format = 0);
    // The value of one variable or parameter entry as the program counter
    // sees it (a debugger's locals and arguments are listed by entry, so
    // that a name shadowed in an inner scope still shows its own value).
    ExpressionValue valueOfEntry(const DwarfEntry* variable);
    // `bits` as a value of the type entry, as a register holds it (a
    // function's returned value); null `type` gives a plain number.
    ExpressionValue registerValueOfType(const DwarfEntry* type, uint64_t bits);
    // A leading "/F" of a print command: the letter and the rest of the text.
    static std::pair<char, std::string> splitFormat(const std::string& text);
    // Memory as a debugger's examine command shows it: `count` units of
    // `unitSize` bytes (1, 2, 4, 8) from `address` in `format` (x d u t c a
    // as above, 's' for strings), a line per few units, each line led by
    // its address and symbol. Reads go through the target.
    std::string examine(uint64_t address, uint32_t count, char format, uint32_t unitSize);
    // " <symbol>" or " <symbol+offset>" for an address inside a section
    // of the program, nearest symbol at or below; "" elsewhere.
    std::string symbolSuffix(uint64_t address) const;

protected:
    uint64_t translateAddress(uint64_t address) override { return address + bias_; }
    std::optional<uint64_t> readMemory(uint64_t address, size_t size) override;
    std::optional<uint64_t> readRegister(uint32_t number) override;
    std::optional<uint64_t> frameBase() override;
    std::optional<uint64_t> callFrameCfa() override;

private:
    using TypePtr = std::shared_ptr<DwarfValueType>;
    TypePtr typeOf(const ExpressionValue& marker) const;
    TypePtr makeType(const DwarfEntry* entry) const;
    ExpressionValue makeMarker(uint64_t data, const TypePtr& type, bool inRegister = false) const;
    ExpressionValue valueOfVariable(const DwarfEntry* variable, const std::string& name);
    // `name` as a member of the class a member function belongs to: a static
    // member's definition, or a data member of *this; nullopt when the
    // function is no member function or its class has no such member.
    std::optional<ExpressionValue> memberOfClass(const DwarfEntry* function, const std::string& name);
    // The data member of that name and the offset of the anonymous
    // aggregate that holds it.
    std::optional<std::pair<const DwarfEntry*, uint64_t>> findMember(const DwarfEntry* aggregate,
                                                                     const std::string& name) const;
    const DwarfEntry* resolveType(const BaseType& type, int& addedPointers);
    uint64_t byteSize(const DwarfValueType& type) const;
    // The entry a pointer type points to, or the element of an array.
    TypePtr pointee(const DwarfValueType& type) const;
    TypePtr element(const DwarfValueType& type) const;
    bool isPointerType(const DwarfValueType& type) const;
    bool isArrayType(const DwarfValueType& type) const;
    std::vector<uint64_t> remainingDimensions(const DwarfValueType& type) const;
    uint64_t pointerValue(const ExpressionValue& marker);
    std::vector<uint8_t> readObject(const ExpressionValue& marker, uint64_t size);
    void describeInto(std::string& out, const ExpressionValue& value, int depth);
    std::string formatScalar(const ExpressionValue& value, char format, uint64_t size) const;
    std::optional<ExpressionValue> enumeratorNamed(const std::string& name);
    // Refuses a type that would contain itself before its size or parts are used.
    void requireFinite(const DwarfValueType& type) const;

    DwarfFile& dwarf_;
    DwarfTargetInterface* target_;
    const DwarfEntry* frameFunction_ = nullptr;
    int frameBaseDepth_ = 0;
    mutable DwarfTypeCycleCheck cycles_;
    // Elements and members still to be shown by the current describe().
    size_t itemsLeft_ = 0;
    char format_ = 0;
    uint64_t bias_ = 0;
    bool enumeratorsIndexed_ = false;
    std::unordered_map<std::string_view, const DwarfEntry*> enumerators_;
};

// Serves the loadable bytes of an ELF image as target memory (program
// headers at their virtual addresses; the zero-filled part of a segment
// reads as zeros). It refuses writes; its registers are only those set
// (from a register dump, say).
class ElfImageTarget : public DwarfTargetInterface {
public:
    explicit ElfImageTarget(const ElfFile& elf) : elf_(elf) {}
    void setRegister(uint32_t dwarfNumber, uint64_t value) { registers_[dwarfNumber] = value; }
    std::optional<uint64_t> readRegister(uint32_t dwarfNumber) override {
        auto it = registers_.find(dwarfNumber);
        return it == registers_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    bool writeBytes(uint32_t, uint32_t, const uint8_t*) override { return false; }
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override;
    bool writeUint32s(uint32_t, uint32_t, const uint32_t*) override { return false; }
    bool readUint32s(uint32_t address, uint32_t count, uint32_t* values) override;

private:
    const ElfFile& elf_;
    std::map<uint32_t, uint64_t> registers_;
};

}  // namespace orrin
