// Parsers by language key, and the language of a file by its name.
#pragma once

#include "editor/CodeEditParser.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class CodeEditParserRegistry {
public:
    // A new parser for a language key ("c", "xml", "asm", ...), owned by the
    // caller (the editor document); null for an unknown key. Keys are
    // matched without regard to case.
    static std::unique_ptr<CodeEditParser> create(std::string_view key,
                                                  std::shared_ptr<CodeEditEnvironment> environment = nullptr);

    // The language key for a file name or path ("main.c" gives "c",
    // "CMakeLists.txt" gives "cmake"); "text" when nothing matches.
    static std::string keyForFileName(std::string_view fileName);

    // Every key create() accepts, sorted.
    static std::vector<std::string> keys();
};

}  // namespace orrin
