// Colouring throughput of the C-family and XML parsers: a 10 MB document of
// each kind, coloured line by line in order as the editor does.
#include "editor/CodeEditParserRegistry.h"
#include "editor/StyledText.h"
#include "editor/TextEncoding.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Decimal 10,000,000, counted as UTF-8 bytes of each line plus one newline per line.
constexpr size_t kDocumentBytes = 10 * 1000 * 1000;

// Takes the sample's lines in order and starts again from the top after the last one, until the
// count reaches kDocumentBytes; the result is whole copies of the sample followed by a possibly
// partial copy.
std::vector<std::u16string> repeatToSize(const std::string& sample) {
    std::vector<std::u16string> lines;
    size_t bytes = 0;
    size_t start = 0;
    while (bytes < kDocumentBytes) {
        size_t end = sample.find('\n', start);
        std::string line = sample.substr(start, end - start);
        lines.push_back(orrin::utf8ToUtf16(line));
        bytes += line.size() + 1;
        start = end + 1;
        // Both samples end with '\n', so after their last line start equals the size and the walk
        // wraps to the first line without producing an empty extra line.
        if (start >= sample.size()) start = 0;
    }
    return lines;
}

const std::vector<std::u16string>& cDocument() {
    // Static, so the document is converted to UTF-16 once and shared by BM_ColourC and BM_StylesC.
    static const std::vector<std::u16string> lines = repeatToSize(
        "/**\n"
        " * UART driver: interrupt-driven transmit and receive ring buffers.\n"
        " * TODO: DMA support\n"
        " */\n"
        "#include <stdint.h>\n"
        "#include \"board.h\"\n"
        "\n"
        "#define UART_BASE 0x40011000u\n"
        "static volatile uint8_t rx_buffer[256];\n"
        "static const char *const names[] = {\"uart1\", \"uart2\", 'x' == 'y' ? \"a\" : \"b\"};\n"
        "\n"
        "/*! \\brief Sends one byte.\n"
        " *  \\param value the byte to send */\n"
        "int uart_putc(struct uart *u, int value) {\n"
        "    while ((u->regs->SR & (1u << 7)) == 0) { /* wait for TXE */ }\n"
        "    u->regs->DR = (uint32_t)value & 0xFFu;  // write the data register\n"
        "    for (int i = 0; i < 10; ++i) delay_us(i * 3 + 1);\n"
        "    return value >= 0 ? value : -1;\n"
        "}\n");
    return lines;
}

const std::vector<std::u16string>& xmlDocument() {
    static const std::vector<std::u16string> lines = repeatToSize(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- peripheral register description\n"
        "     generated from the reference manual -->\n"
        "<peripheral name=\"USART1\" base=\"0x40011000\">\n"
        "  <register name=\"SR\" offset=\"0x00\" access=\"read-write\" reset=\"0x00C0\">\n"
        "    <description>Status register &amp; flags</description>\n"
        "    <field name=\"TXE\" bitOffset=\"7\" bitWidth=\"1\"\n"
        "           description=\"Transmit data register empty\"/>\n"
        "  </register>\n"
        "</peripheral>\n");
    return lines;
}

// Colours every line in document order and carries depth from line to line, so constructs that
// span lines, such as the block comments at the top of the C sample, are coloured as they would be
// in the editor.
void colourLines(benchmark::State& state, const char* key, const std::vector<std::u16string>& lines) {
    auto parser = orrin::CodeEditParserRegistry::create(key);
    size_t longest = 0;
    size_t bytes = 0;
    for (const auto& line : lines) {
        longest = std::max(longest, line.size());
        bytes += line.size() + 1;
    }
    // One output buffer serves all lines; it is sized once from the longest line so no line
    // overruns it.
    std::vector<char16_t> output(orrin::CodeEditParser::outputCapacity(longest));
    for (auto _ : state) {
        int depth = 0;
        // Resetting the line state makes every iteration start as at the top of a document rather
        // than in the state where the previous pass ended.
        parser->setLineState(0);
        for (const auto& line : lines)
            benchmark::DoNotOptimize(parser->parse(line.c_str(), output.data(), depth));
        // ClobberMemory keeps the writes into output from being treated as unused and removed.
        benchmark::ClobberMemory();
    }
    // The count is in UTF-16 code units plus newlines, which equals the byte count for the mostly
    // ASCII samples.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ColourC(benchmark::State& state) {
    colourLines(state, "c", cDocument());
}
void BM_ColourXML(benchmark::State& state) {
    colourLines(state, "xml", xmlDocument());
}

// The whole styles path of `orrin colour` after reading: decoding, colouring
// the document line by line and writing the styles text.
void BM_StylesC(benchmark::State& state) {
    std::string utf8;
    // The UTF-8 text is rebuilt outside the timer, while decoding it back to UTF-16 happens inside
    // each iteration.
    for (const auto& line : cDocument()) utf8 += orrin::utf16ToUtf8(line) + "\n";
    auto parser = orrin::CodeEditParserRegistry::create("c");
    orrin::StyledTextFormatter formatter(orrin::StyledTextFormat::Styles, "bench.c");
    std::string out;
    for (auto _ : state) {
        parser->setLineState(0);
        size_t written = 0;
        orrin::colourDocument(*parser, orrin::utf8ToUtf16(utf8), [&](std::u16string_view styledLine) {
            formatter.appendLine(out, styledLine);
            // Output is counted and cleared every megabyte, so memory stays bounded while the
            // amount of formatting work stays the same.
            if (out.size() >= (1u << 20)) {
                written += out.size();
                out.clear();
            }
        });
        // Using the total keeps the formatting from being optimised away; out is then cleared so
        // the next iteration starts empty.
        benchmark::DoNotOptimize(written + out.size());
        out.clear();
    }
    // Throughput is measured in UTF-8 input bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

BENCHMARK(BM_ColourC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourXML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StylesC)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
