#include "xml/XMLReader.h"

#include "xml/XMLArena.h"
#include "xml/XMLDocument.h"
#include "xml/XMLText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace orrin {
namespace {

// Character classes, looked up in one table.
enum : uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4 };

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        bool name = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        t[c] = uint8_t((start ? kNameStart : 0) | (name ? kNameChar : 0));
    }
    t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

inline bool isSpace(char c) {
    return kClasses[static_cast<unsigned char>(c)] & kSpace;
}
inline bool isNameStart(unsigned char c) {
    return kClasses[c] & kNameStart;
}
inline bool isNameChar(unsigned char c) {
    return kClasses[c] & kNameChar;
}

// Equality of two short byte runs of the same length (names), a word at a
// time instead of a call per comparison.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
    }
    out += char(0x80 | (cp & 0x3F));
}

bool decodeCharacterReference(std::string_view ref, std::string& out) {
    // `ref` is what stands between "&#" and ";".
    uint32_t value = 0;
    int base = 10;
    if (!ref.empty() && (ref[0] == 'x' || ref[0] == 'X')) {
        base = 16;
        ref.remove_prefix(1);
    }
    if (ref.empty() || ref.size() > 8) return false;
    for (char c : ref) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * uint32_t(base) + uint32_t(digit);
    }
    if (value > 0x10FFFF) return false;
    if (value < 0x100)
        out += char(value);
    else
        appendUtf8(out, value);
    return true;
}

}  // namespace

bool XMLReader::decode(std::string_view raw, std::string& out) {
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.data() + i, raw.size() - i);
            break;
        }
        out.append(raw.data() + i, amp - i);
        size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12) return false;
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            if (!decodeCharacterReference(name.substr(1), out)) return false;
        } else
            return false;
        i = semi + 1;
    }
    return true;
}

XMLReader::XMLReader(std::string_view text, XMLDocument& document, XMLArena& arena,
                     const XMLElementFactory* factory)
    : begin_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      document_(document),
      arena_(arena),
      factory_(factory) {}

void XMLReader::fail(const char* message, const char* at) {
    long line = 1 + std::count(begin_, std::min(std::max(at, begin_), end_), '\n');
    document_.error(std::string(message) + " at line " + std::to_string(line));
}

const std::string& XMLReader::intern(std::string_view name) {
    // Documents repeat a few names over and over: a small cache keyed by
    // the name's length and outer bytes answers most lookups with one
    // comparison before the arena's table is asked.
    size_t key = name.size();
    if (!name.empty())
        key = key * 31 + static_cast<unsigned char>(name.front()) * 7 +
              static_cast<unsigned char>(name.back()) +
              static_cast<unsigned char>(name[name.size() / 2]) * 131;
    const std::string*& slot = nameCache_[key % kNameCacheSize];
    if (slot && slot->size() == name.size() && sameBytes(slot->data(), name.data(), name.size()))
        return *slot;
    slot = &arena_.intern(name);
    return *slot;
}

void XMLReader::skipWhitespace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
}

bool XMLReader::startsWith(std::string_view s) const {
    return size_t(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
}

std::string_view XMLReader::readName() {
    const char* start = p_;
    if (p_ < end_ && isNameStart(static_cast<unsigned char>(*p_))) {
        ++p_;
        while (p_ < end_ && isNameChar(static_cast<unsigned char>(*p_))) ++p_;
    }
    return std::string_view(start, size_t(p_ - start));
}

std::string_view XMLReader::readDelimited(std::string_view terminator, const char* message) {
    std::string_view rest(p_, size_t(end_ - p_));
    size_t at = rest.find(terminator);
    if (at == std::string_view::npos) fail(message, p_);
    p_ += at + terminator.size();
    return rest.substr(0, at);
}

void XMLReader::read() {
    attributes_.clear();
    if (startsWith("\xEF\xBB\xBF")) p_ += 3;
    readProlog();
    readElements();
    readEpilog();
}

void XMLReader::readProlog() {
    while (true) {
        skipWhitespace();
        if (p_ >= end_) fail("no root element", p_);
        if (*p_ != '<') fail("bad tagName", p_);
        if (startsWith("<?xml") && p_ + 5 < end_ && isSpace(p_[5])) {
            readDeclaration();
        } else if (startsWith("<?")) {
            skipProcessingInstruction();
        } else if (startsWith("<!--")) {
            p_ += 4;
            readDelimited("-->", "unterminated comment");
        } else if (startsWith("<!DOCTYPE")) {
            readDoctype();
        } else {
            return;
        }
    }
}

void XMLReader::readDeclaration() {
    const char* start = p_;
    p_ += 5;
    while (true) {
        skipWhitespace();
        if (startsWith("?>")) {
            p_ += 2;
            return;
        }
        std::string_view name = readName();
        skipWhitespace();
        if (name.empty() || p_ >= end_ || *p_ != '=') fail("bad XML declaration", start);
        ++p_;
        skipWhitespace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) fail("bad XML declaration", start);
        char quote = *p_++;
        const char* valueStart = p_;
        while (p_ < end_ && *p_ != quote) ++p_;
        if (p_ >= end_) fail("bad XML declaration", start);
        std::string value;
        if (!decode(std::string_view(valueStart, size_t(p_ - valueStart)), value))
            fail("bad XML declaration", start);
        ++p_;
        if (name == "version")
            document_.setVersion(std::move(value));
        else if (name == "encoding")
            document_.setEncoding(std::move(value));
    }
}

void XMLReader::readDoctype() {
    const char* start = p_;
    p_ += 9;
    skipWhitespace();
    std::string_view name = readName();
    if (name.empty()) fail("bad DOCTYPE", start);
    document_.setDoctypeName(std::string(name));
    // Skip any external identifier and internal subset without reading them.
    char quote = 0;
    bool inSubset = false;
    for (; p_ < end_; ++p_) {
        char c = *p_;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            inSubset = true;
        } else if (c == ']') {
            inSubset = false;
        } else if (c == '>' && !inSubset) {
            ++p_;
            return;
        }
    }
    fail("bad DOCTYPE", start);
}

void XMLReader::skipProcessingInstruction() {
    p_ += 2;
    readDelimited("?>", "unterminated processing instruction");
}

void XMLReader::readElements() {
    bool empty = false;
    XMLElement* current = readStartTag(nullptr, empty);
    int depth = 1;
    if (empty) return;
    while (current) {
        if (p_ >= end_) fail("tagName mismatch", p_);
        if (*p_ != '<') {
            readText(current);
        } else if (startsWith("</")) {
            readEndTag(current);
            --depth;
        } else if (startsWith("<!--")) {
            p_ += 4;
            std::string_view text = readDelimited("-->", "unterminated comment");
            document_.characterDataRead_ = true;
            current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLComment(std::string(text))));
        } else if (startsWith("<![CDATA[")) {
            p_ += 9;
            std::string_view text = readDelimited("]]>", "unterminated CDATA section");
            document_.characterDataRead_ = true;
            current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLCDATASection(std::string(text))));
        } else if (startsWith("<?")) {
            skipProcessingInstruction();
        } else {
            if (depth >= kMaxDepth) fail("elements nested too deeply", p_);
            XMLElement* child = readStartTag(current, empty);
            if (!empty) {
                current = child;
                ++depth;
            }
        }
    }
}

XMLElement* XMLReader::readStartTag(XMLElement* parent, bool& empty) {
    const char* tagStart = p_;
    ++p_;  // '<'
    std::string_view tag = readName();
    if (tag.empty()) fail("bad tagName", tagStart);
    XMLName tagName = XMLName::shared(intern(tag));
    std::unique_ptr<XMLElement> element =
        factory_ ? factory_->createElementIn(arena_, std::move(tagName))
                 : std::unique_ptr<XMLElement>(new (arena_) XMLElement(std::move(tagName)));
    XMLElement* raw = element.get();
    // The element is linked in once its attributes are read, so that a
    // parent that indexes its children sees them complete.
    auto link = [&] {
        if (!attributes_.empty()) {
            raw->adoptAttributes(attributes_, arena_);
            attributes_.clear();
        }
        if (parent)
            parent->appendChild(std::move(element));
        else
            document_.setRoot(std::move(element));
    };

    while (true) {
        const char* before = p_;
        skipWhitespace();
        if (p_ >= end_) fail("bad tagName", tagStart);
        if (*p_ == '>') {
            ++p_;
            empty = false;
            link();
            return raw;
        }
        if (*p_ == '/') {
            if (p_ + 1 >= end_ || p_[1] != '>') fail("bad tagName", tagStart);
            p_ += 2;
            empty = true;
            link();
            return raw;
        }
        const char* attributeStart = p_;
        std::string_view name = readName();
        if (name.empty() || attributeStart == before) fail("bad attribute", attributeStart);
        skipWhitespace();
        if (p_ >= end_ || *p_ != '=') fail("bad attribute", attributeStart);
        ++p_;
        skipWhitespace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) fail("bad attribute", attributeStart);
        char quote = *p_++;
        const void* close = std::memchr(p_, quote, size_t(end_ - p_));
        if (!close) fail("bad attribute", attributeStart);
        std::string_view rawValue(p_, size_t(static_cast<const char*>(close) - p_));
        p_ += rawValue.size() + 1;
        // Names of one document are stored once, so equal names are the
        // same string.
        const std::string& storedName = intern(name);
        for (const auto& a : attributes_)
            if (&a.name.str() == &storedName) fail("duplicate attribute", attributeStart);
        // Values are kept in the arena; only those with references need
        // decoding first.
        std::string_view value = rawValue;
        if (std::memchr(rawValue.data(), '&', rawValue.size()) != nullptr) {
            decodedValue_.clear();
            if (!decode(rawValue, decodedValue_)) fail("bad entity reference", attributeStart);
            value = decodedValue_;
        }
        attributes_.push_back({XMLName::shared(storedName), XMLValue::shared(arena_.copyText(value))});
    }
}

void XMLReader::readEndTag(XMLElement*& current) {
    const char* tagStart = p_;
    p_ += 2;
    std::string_view tag = readName();
    if (tag.empty()) fail("bad tagName", tagStart);
    const std::string& open = current->tagName();
    if (tag.size() != open.size() || !sameBytes(tag.data(), open.data(), tag.size()))
        fail("tagName mismatch", tagStart);
    skipWhitespace();
    if (p_ >= end_ || *p_ != '>') fail("bad tagName", tagStart);
    ++p_;
    current = current->parentElement();
}

void XMLReader::readText(XMLElement* current) {
    const char* start = p_;
    // Layout whitespace between elements is not content.
    skipWhitespace();
    if (p_ < end_ && *p_ == '<') return;
    const void* lt = std::memchr(p_, '<', size_t(end_ - p_));
    p_ = lt ? static_cast<const char*>(lt) : end_;
    std::string_view raw(start, size_t(p_ - start));
    if (std::all_of(raw.begin(), raw.end(), isSpace)) return;
    std::string text;
    if (!decode(raw, text)) fail("bad entity reference", start);
    document_.characterDataRead_ = true;
    current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLData(std::move(text))));
}

void XMLReader::readEpilog() {
    while (true) {
        skipWhitespace();
        if (p_ >= end_) return;
        if (startsWith("<!--")) {
            p_ += 4;
            readDelimited("-->", "unterminated comment");
        } else if (startsWith("<?")) {
            skipProcessingInstruction();
        } else {
            fail("content after the root element", p_);
        }
    }
}

}  // namespace orrin
