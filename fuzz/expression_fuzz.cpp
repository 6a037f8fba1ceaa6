// Parses and evaluates arbitrary text with the context-free expression
// parser; any failure must be a ParserException, never a crash or a hang.
#include "debug/expressions/ParserException.h"
#include "debug/expressions/SimpleExpressionParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto& parser = orrin::SimpleExpressionParser::shared();
    try {
        orrin::ExpressionPtr tree = parser.parse(text);
        (void)tree->toString();
        tree->bind("x", 7);
        orrin::ExpressionValue value = parser.evaluate(*tree);
        (void)value.toString();
        (void)value.typeName();
    } catch (const orrin::ParserException&) {
    }
    return 0;
}
