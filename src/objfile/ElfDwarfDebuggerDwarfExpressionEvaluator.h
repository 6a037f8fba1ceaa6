// The expression context of an opened ELF file: its DWARF names over target
// state. Until a live target is attached, the file's own loadable bytes
// serve as memory (initialised data as it is before the program runs).
#pragma once

#include "objfile/DwarfExpressionEvaluator.h"
#include "objfile/ElfDwarfFile.h"

namespace orrin {

// Holds the image target so that it is built before the evaluator that uses it.
struct ElfImageTargetHolder {
    explicit ElfImageTargetHolder(const ElfFile& elf) : image_(elf) {}
    ElfImageTarget image_;
};

class ElfDwarfDebuggerDwarfExpressionEvaluator : private ElfImageTargetHolder,
                                                 public DwarfExpressionEvaluator {
public:
    explicit ElfDwarfDebuggerDwarfExpressionEvaluator(ElfDwarfFile& file)
        : ElfImageTargetHolder(file.elf()), DwarfExpressionEvaluator(file.dwarf(), image_) {}

    // A live target (registers, memory) in place of the image; null returns to the image.
    void attach(DwarfTargetInterface* target) { setTarget(target ? *target : image_); }
    // The image target, whose registers can be set for a static evaluation.
    ElfImageTarget& image() { return image_; }
};

}  // namespace orrin
