// Colours arbitrary bytes as a document with every parser: checks that no
// parser writes past the promised output bound or loses a character.
#include "editor/CodeEditParserRegistry.h"
#include "editor/StyledText.h"
#include "editor/TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Makes any spelling check a parser performs find every word unknown.
class RejectingDictionary : public orrin::SpellingDictionary {
public:
    bool accepts(std::u16string_view) const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string document = orrin::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    auto environment = std::make_shared<orrin::CodeEditEnvironment>();
    environment->setDictionary(std::make_shared<RejectingDictionary>());
    for (const std::string& key : orrin::CodeEditParserRegistry::keys()) {
        auto parser = orrin::CodeEditParserRegistry::create(key, environment);
        // Depth carries from line to line within one document and restarts for each parser.
        int depth = 0;
        size_t start = 0;
        // Uses <= so that the empty text after a final newline, or an empty document, is still
        // parsed once. For example, "a\n" gives the lines "a" and "".
        while (start <= document.size()) {
            size_t end = document.find(u'\n', start);
            if (end == std::u16string::npos) end = document.size();
            std::u16string line = document.substr(start, end - start);
            for (char16_t& c : line) {
                // A NUL would end the c_str() early, and kStyleChange is replaced too, so the
                // plain-text comparison sees only line content.
                if (c == 0 || c == orrin::kStyleChange) c = 0xFFFD;
            }
            std::vector<char16_t> output(orrin::CodeEditParser::outputCapacity(line.size()));
            char16_t* written = parser->parse(line.c_str(), output.data(), depth);
            // The last character written is excluded from the view.
            std::u16string_view styled(output.data(), written - output.data() - 1);
            if (orrin::plainText(styled) != line) std::abort();
            start = end + 1;
        }
    }
    return 0;
}
