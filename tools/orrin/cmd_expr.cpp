// orrin expr: evaluates a C-like expression with constants and arithmetic
// and prints the value and its type, e.g. "8 (long long)".
#include "Command.h"

#include "debug/expressions/ExpressionValue.h"
#include "debug/expressions/SimpleExpressionParser.h"

#include <cstdio>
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

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* cmd = app.add_subcommand("expr", "Evaluate a C-like expression (constants and arithmetic)");
    cmd->footer(
        "Prints the value and its type name, e.g. `orrin expr '1 << 2 + 1'` prints \"8 (long long)\".\n"
        "Several arguments are joined with spaces. Integer literals are 64-bit signed; a leading 0\n"
        "means octal, 0x hexadecimal, 0b binary.");
    auto words = std::make_shared<std::vector<std::string>>();
    auto hex = std::make_shared<bool>(false);
    cmd->add_option("EXPRESSION", *words, "The expression to evaluate")->required();
    cmd->add_flag("-x,--hex", *hex, "Print integers in hexadecimal (two's complement of their size)");
    cmd->callback([&ctx, words, hex] {
        std::string text;
        for (const auto& word : *words) {
            if (!text.empty()) text += ' ';
            text += word;
        }
        orrin::ExpressionValue value = orrin::SimpleExpressionParser::shared().evaluate(text);
        ctx.out() << describe(value, *hex) << "\n";
    });
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
