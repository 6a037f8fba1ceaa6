// The kinds of ELF file the environment lists in its file dialogs and opens
// in a disassembly view.
#pragma once

#include <cstdint>
#include <span>

namespace orrin {

class ElfFileType {
public:
    virtual ~ElfFileType() = default;
    // The name shown for the kind, e.g. "ELF Object File".
    virtual const char* name() const = 0;
    // The file-dialog group it is listed under and its filter description.
    virtual const char* filterGroup() const = 0;
    virtual const char* filterDescription() const = 0;
};

class ElfObjectFileType : public ElfFileType {
public:
    const char* name() const override { return "ELF Object File"; }
    const char* filterGroup() const override { return "Object Files|"; }
    const char* filterDescription() const override { return "Elf Object Files"; }
};

class ElfArchiveFileType : public ElfFileType {
public:
    const char* name() const override { return "ELF Archive File"; }
    const char* filterGroup() const override { return "Library Files|"; }
    const char* filterDescription() const override { return "Elf Library Files"; }
};

class ElfExecutableFileType : public ElfFileType {
public:
    const char* name() const override { return "ELF Executable File"; }
    const char* filterGroup() const override { return "Executable Files|"; }
    const char* filterDescription() const override { return "Elf Executable Files"; }
};

// The kind of a file from its first bytes: an ar archive, a relocatable ELF
// object, or an ELF executable or shared object; null for anything else.
const ElfFileType* elfFileTypeOf(std::span<const uint8_t> firstBytes);

}  // namespace orrin
