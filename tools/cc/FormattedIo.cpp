#include "FormattedIo.h"

#include "base/MappedFile.h"
#include "objfile/ElfArchive.h"
#include "objfile/ElfFile.h"
#include "objfile/LtoSymbolTable.h"

#include <optional>

namespace orrin::cc {
namespace {

// The name without the library's underscores and reentrant suffix.
std::string_view familyStem(std::string_view name) {
    while (name.starts_with('_')) name.remove_prefix(1);
    if (name.ends_with("_r")) name.remove_suffix(2);
    return name;
}

void noteName(std::string_view name, FormattedIoUse& use) {
    use.printf = use.printf || isPrintfName(name);
    use.scanf = use.scanf || isScanfName(name);
}

void scanObject(const ElfFile& elf, FormattedIoUse& use) {
    // An IR object's symbol table leaves out the library functions the
    // compiler knows (printf among them): it may use either.
    if (findLtoSymbolTable(elf)) {
        use.printf = use.scanf = true;
        return;
    }
    const ElfSection* strings = elf.stringTable();
    if (!elf.symbolTable() || !strings) return;
    for (size_t i = 1; i < elf.symbolRecordCount(); ++i) {
        ElfSymbolRecord record = elf.symbolRecord(i);
        if (record.sectionIndex == 0) noteName(elf.stringAt(*strings, record.nameOffset), use);
    }
}

// False when the input could not be read as an object or an archive. The
// file is mapped, not read: a library may be large.
bool scanInput(const std::string& path, FormattedIoUse& use) {
    std::optional<MappedFile> mapped = MappedFile::open(path);
    if (!mapped) return false;
    try {
        if (isArchive(mapped->bytes())) {
            ElfArchive archive(path, std::move(*mapped));
            for (const ArchiveMember& member : archive.members())
                if (const ElfFile* object = archive.object(member)) scanObject(*object, use);
            return true;
        }
        ElfFile elf;
        elf.setReadSymbols(false);
        elf.parseView(mapped->bytes(), path);
        scanObject(elf, use);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool isPrintfName(std::string_view name) {
    return familyStem(name).ends_with("printf");
}

bool isScanfName(std::string_view name) {
    return familyStem(name).ends_with("scanf");
}

FormattedIoUse formattedIoUse(const std::vector<std::string>& inputs) {
    FormattedIoUse use{false, false};
    for (const auto& input : inputs) {
        if (!scanInput(input, use)) return FormattedIoUse{};
        if (use.printf && use.scanf) break;
    }
    return use;
}

}  // namespace orrin::cc
