/*
 * Reads XML text in one forward pass into an XMLDocument, placing every node in the document's
 * arena. read() runs the prolog, then the element tree, then the epilog. readElements walks the
 * tree with a current-element pointer and a depth counter instead of recursion. All readers share
 * p_ as their only cursor, and every error goes through fail(), which reports a line number and
 * does not return. Attribute values are decoded in place inside the caller's buffer, and
 * addedLineBreaks_ keeps line numbers counted over that buffer matching the source.
 */
#include "xml/XMLReader.h"

#include "base/Utf8.h"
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

// Each of the 256 byte values gets its class bits. Bytes from 0x80 up count as name characters, so
// multi-byte UTF-8 names pass without being decoded.
constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        bool name = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        t[c] = uint8_t((start ? kNameStart : 0) | (name ? kNameChar : 0));
    }
    // The four whitespace bytes get kSpace alone; none of them passed the name tests above, so
    // assigning over their entries loses nothing.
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
    // Whole words are compared first, then the last eight bytes, which may overlap the last word
    // already checked: for n = 11 that is bytes 0-7, then bytes 3-10.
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

// Decodes a character reference (`ref` is what stands between "&#" and
// ";") into `out`; returns the length written, 0 when malformed.
size_t decodeCharacterReference(std::string_view ref, char* out) {
    uint32_t value = 0;
    int base = 10;
    if (!ref.empty() && (ref[0] == 'x' || ref[0] == 'X')) {
        base = 16;
        ref.remove_prefix(1);
    }
    // Eight digits at most keep the value within uint32_t, since FFFFFFFF in hex and 99999999 in
    // decimal both fit, so the range check below sees the true value.
    if (ref.empty() || ref.size() > 8) return 0;
    for (char c : ref) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * uint32_t(base) + uint32_t(digit);
    }
    // "&#x110000;" is refused here, as is anything larger.
    if (value > 0x10FFFF) return 0;
    if (value >= 0x100) return encodeUtf8(value, out);
    out[0] = char(value);
    return 1;
}

// Decodes the reference `name` (what stands between "&" and ";") into
// `out`; returns the length written, 0 when malformed.
size_t decodeReference(std::string_view name, char* out) {
    // Only the five predefined entities and character references are recognised; any other name,
    // including "#" alone, yields 0.
    char c;
    if (name == "amp")
        c = '&';
    else if (name == "lt")
        c = '<';
    else if (name == "gt")
        c = '>';
    else if (name == "quot")
        c = '"';
    else if (name == "apos")
        c = '\'';
    else if (name.size() > 1 && name[0] == '#')
        return decodeCharacterReference(name.substr(1), out);
    else
        return 0;
    *out = c;
    return 1;
}

}  // namespace

size_t XMLReader::decodeInPlace(char* text, size_t size) {
    // The longest reference accepted, "&" and ";" included.
    constexpr size_t kLongestReference = 13;
    // out never passes in, because every accepted reference is at least as long as its decoding
    // ("&lt;" is 4 bytes for 1, "&#x10FFFF;" is 10 for 4), so one forward pass can rewrite the
    // text. Example: "a&lt;b" (6 bytes) becomes "a<b" and 3 is returned.
    char* out = text;
    const char* in = text;
    const char* end = text + size;
    while (in < end) {
        const void* found = std::memchr(in, '&', size_t(end - in));
        const char* amp = found ? static_cast<const char*>(found) : end;
        // Once output lags behind input, the plain run may overlap its new position, hence
        // memmove; the copy is skipped while no reference has been decoded yet.
        if (out != in) std::memmove(out, in, size_t(amp - in));
        out += amp - in;
        if (amp == end) break;
        // The ';' is searched for only within 13 bytes from the '&', so a bare '&' or an over-long
        // name is reported as malformed without scanning the rest of the text.
        const void* semi = std::memchr(amp, ';', std::min(size_t(end - amp), kLongestReference));
        if (!semi) return std::string_view::npos;
        const char* close = static_cast<const char*>(semi);
        // Four bytes suffice, since the largest accepted value, 0x10FFFF, takes four bytes in
        // UTF-8.
        char decoded[4];
        size_t n = decodeReference(std::string_view(amp + 1, size_t(close - amp - 1)), decoded);
        if (n == 0) return std::string_view::npos;
        std::memcpy(out, decoded, n);
        out += n;
        in = close + 1;
    }
    return size_t(out - text);
}

bool XMLReader::decode(std::string_view raw, std::string& out) {
    // raw is appended first and decoded in place in that tail, so text already in out stays
    // untouched. On failure out is cut back to its old size.
    const size_t start = out.size();
    out.append(raw);
    size_t size = decodeInPlace(out.data() + start, raw.size());
    if (size == std::string_view::npos) {
        out.resize(start);
        return false;
    }
    out.resize(start + size);
    return true;
}

XMLReader::XMLReader(char* text, size_t size, XMLDocument& document, XMLArena& arena,
                     const XMLElementFactory* factory)
    : begin_(text),
      p_(text),
      end_(text + size),
      linesWanted_(factory && factory->wantsSourceLines()),
      lineCountedTo_(text),
      document_(document),
      arena_(arena),
      factory_(factory) {}

// Counting resumes from lineCountedTo_, so `at` must not come before the position of the previous
// call. Breaks added by decoded values are taken off the result.
long XMLReader::lineAt(const char* at) {
    // Elements come in document order, so each span is counted once.
    lineBreaksCounted_ += std::count(lineCountedTo_, at, '\n');
    lineCountedTo_ = at;
    return 1 + lineBreaksCounted_ - addedLineBreaks_;
}

void XMLReader::fail(const char* message, const char* at) {
    // `at` is clamped into the buffer, so the counted range is valid even for a position past
    // end_.
    const char* stop = std::min<const char*>(std::max<const char*>(at, begin_), end_);
    // Counted from the start rather than from lineCountedTo_, because lineCountedTo_ only advances
    // when a factory wants lines.
    long line = 1 + std::count(static_cast<const char*>(begin_), stop, '\n') - addedLineBreaks_;
    document_.error(std::string(message) + " at line " + std::to_string(line));
}

const std::string& XMLReader::intern(std::string_view name) {
    // Documents repeat a few names over and over: a small cache keyed by
    // the name's length and outer bytes answers most lookups with one
    // comparison before the arena's table is asked.
    size_t key = name.size();
    // Example: for "id", 'i' is 105 and the last and middle byte 'd' is 100, so the key is 2*31 +
    // 105*7 + 100 + 100*131 = 13997, which lands in slot 173.
    if (!name.empty())
        key = key * 31 + static_cast<unsigned char>(name.front()) * 7 +
              static_cast<unsigned char>(name.back()) +
              static_cast<unsigned char>(name[name.size() / 2]) * 131;
    // A collision simply overwrites the slot with the newer name. The arena's table stays the
    // authority, so a miss costs only the extra lookup.
    const std::string*& slot = nameCache_[key % kNameCacheSize];
    if (slot && slot->size() == name.size() && sameBytes(slot->data(), name.data(), name.size()))
        return *slot;
    // slot is a reference into nameCache_, so storing the arena's string here lets the next
    // identical name hit.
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
    // A name must begin with a start byte. When it does not, p_ stays put and an empty view comes
    // back, which every caller treats as an error.
    if (p_ < end_ && isNameStart(static_cast<unsigned char>(*p_))) {
        ++p_;
        while (p_ < end_ && isNameChar(static_cast<unsigned char>(*p_))) ++p_;
    }
    return std::string_view(start, size_t(p_ - start));
}

std::string_view XMLReader::readDelimited(std::string_view terminator, const char* message) {
    std::string_view rest(p_, size_t(end_ - p_));
    size_t at = rest.find(terminator);
    // fail does not return, so the advance below runs only when the terminator was found. The
    // returned view excludes the terminator.
    if (at == std::string_view::npos) fail(message, p_);
    p_ += at + terminator.size();
    return rest.substr(0, at);
}

void XMLReader::read() {
    // attributes_ must start empty, because readStartTag refuses an attribute whose name is
    // already in it.
    attributes_.clear();
    // A leading UTF-8 byte order mark is skipped.
    if (startsWith("\xEF\xBB\xBF")) p_ += 3;
    readProlog();
    readElements();
    readEpilog();
}

void XMLReader::readProlog() {
    while (true) {
        skipWhitespace();
        if (p_ >= end_) fail("no root element", p_);
        // Anything other than '<' before the root, text included, is refused here. Whitespace-only
        // input has already failed at the check above.
        if (*p_ != '<') fail("bad tagName", p_);
        // The space after "<?xml" tells the declaration apart from a processing instruction whose
        // target merely begins with "xml", such as "xml-stylesheet".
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
            // A '<' that opens none of the prolog forms is taken as the root start tag and left
            // for readElements.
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
        // Every error here points at the start of the declaration, not at the bad
        // pseudo-attribute.
        if (name.empty() || p_ >= end_ || *p_ != '=') fail("bad XML declaration", start);
        ++p_;
        skipWhitespace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) fail("bad XML declaration", start);
        char quote = *p_++;
        const char* valueStart = p_;
        while (p_ < end_ && *p_ != quote) ++p_;
        if (p_ >= end_) fail("bad XML declaration", start);
        std::string value;
        // The value is decoded into a fresh string, leaving the buffer unchanged.
        if (!decode(std::string_view(valueStart, size_t(p_ - valueStart)), value))
            fail("bad XML declaration", start);
        ++p_;
        // Only version and encoding are kept; other pseudo-attributes such as standalone are read
        // and dropped.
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
    // Quote tracking keeps a '>' or '[' inside a literal from counting. The subset flag keeps the
    // '>' that ends each declaration inside [...] from ending the DOCTYPE. Brackets are not
    // counted, so one ']' ends the subset.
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
    // Reaching the end of the text without the closing '>' fails.
    fail("bad DOCTYPE", start);
}

void XMLReader::skipProcessingInstruction() {
    p_ += 2;
    readDelimited("?>", "unterminated processing instruction");
}

void XMLReader::readElements() {
    bool empty = false;
    // The root is read with no parent, so readStartTag hands it to the document.
    XMLElement* current = readStartTag(nullptr, empty);
    int depth = 1;
    // depthRead_ records the deepest level seen, with the root counted as 1.
    document_.depthRead_ = 1;
    // An empty root element such as <r/> is the whole tree.
    if (empty) return;
    // The loop ends once readEndTag has moved current to null.
    while (current) {
        // Text that ends while an element is still open is reported as a tag mismatch.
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
            // Comments inside elements become nodes, unlike those in the prolog and epilog, which
            // are dropped.
            current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLComment(std::string(text))));
        } else if (startsWith("<![CDATA[")) {
            p_ += 9;
            std::string_view text = readDelimited("]]>", "unterminated CDATA section");
            document_.characterDataRead_ = true;
            current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLCDATASection(std::string(text))));
        } else if (startsWith("<?")) {
            // Processing instructions inside the tree are skipped without a node.
            skipProcessingInstruction();
        } else {
            // The check comes before the start tag is read, so at depth 1000 even an empty child
            // is refused.
            if (depth >= kMaxDepth) fail("elements nested too deeply", p_);
            XMLElement* child = readStartTag(current, empty);
            if (!empty) {
                // Only a non-empty element becomes current; an empty one is already complete and
                // linked.
                current = child;
                ++depth;
            }
            // An empty child counts as one level below current without changing depth. A root
            // holding only <a/> records 2.
            if (depth + int(empty) > document_.depthRead_) document_.depthRead_ = depth + int(empty);
        }
    }
}

XMLElement* XMLReader::readStartTag(XMLElement* parent, bool& empty) {
    const char* tagStart = p_;
    ++p_;  // '<'
    std::string_view tag = readName();
    if (tag.empty()) fail("bad tagName", tagStart);
    // Interning makes equal tag names share one stored string.
    XMLName tagName = XMLName::shared(intern(tag));
    std::unique_ptr<XMLElement> element = factory_ ? factory_->createElementIn(arena_, std::move(tagName))
                                                   : makeInArena<XMLElement>(arena_, std::move(tagName));
    XMLElement* raw = element.get();
    // The line is taken before attributes are read, so it is the line of the '<'.
    if (linesWanted_) factory_->elementStartsAt(*raw, lineAt(tagStart));
    // The element is linked in once its attributes are read, so that a
    // parent that indexes its children sees them complete.
    auto link = [&] {
        // attributes_ is cleared after adoption, so the next tag starts with an empty list.
        if (!attributes_.empty()) {
            raw->adoptAttributes(attributes_, arena_);
            attributes_.clear();
        }
        // After this, element no longer holds the node; raw stays the caller's handle to it.
        if (parent)
            parent->appendChild(std::move(element));
        else
            document_.setRoot(std::move(element));
    };

    while (true) {
        // before marks the position ahead of any whitespace, so an attribute that directly follows
        // the name or a closing quote can be caught.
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
        // attributeStart == before means no whitespace separated this attribute from what came
        // before it: <a x="1"y="2"> fails at y.
        if (name.empty() || attributeStart == before) fail("bad attribute", attributeStart);
        skipWhitespace();
        if (p_ >= end_ || *p_ != '=') fail("bad attribute", attributeStart);
        ++p_;
        skipWhitespace();
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) fail("bad attribute", attributeStart);
        char quote = *p_++;
        char* valueStart = p_;
        // The value ends at the next byte equal to its opening quote, so the other quote kind may
        // appear inside it.
        char* close = static_cast<char*>(std::memchr(p_, quote, size_t(end_ - p_)));
        if (!close) fail("bad attribute", attributeStart);
        p_ = close + 1;
        // Names of one document are stored once, so equal names are the
        // same string.
        const std::string& storedName = intern(name);
        // Names are compared by address, which works because intern returns the same stored string
        // for equal names.
        for (const auto& a : attributes_)
            if (&a.name.str() == &storedName) fail("duplicate attribute", attributeStart);
        std::string_view value = decodeValue(valueStart, size_t(close - valueStart), attributeStart);
        // The value is shared, not copied: it points into the text buffer, which must outlive the
        // arena.
        attributes_.push_back({XMLName::shared(storedName), XMLValue::shared(value)});
    }
}

std::string_view XMLReader::decodeValue(char* value, size_t size, const char* attributeStart) {
    // A value without '&' is returned as it stands in the buffer, and nothing is written.
    if (std::memchr(value, '&', size) == nullptr) return {value, size};
    // Example: "a&#10;b" (7 bytes, no line breaks) decodes to "a\nb" (3 bytes). The other 4 bytes
    // become spaces, and addedLineBreaks_ grows by 1.
    const long breaksBefore = std::count(value, value + size, '\n');
    size_t decoded = decodeInPlace(value, size);
    if (decoded == std::string_view::npos) fail("bad entity reference", attributeStart);
    // What decoding freed is blanked, so that only "&#10;" can add line
    // breaks to the text before the reading position.
    std::memset(value + decoded, ' ', size - decoded);
    addedLineBreaks_ += std::count(value, value + decoded, '\n') - breaksBefore;
    return {value, decoded};
}

void XMLReader::readEndTag(XMLElement*& current) {
    const char* tagStart = p_;
    p_ += 2;
    std::string_view tag = readName();
    if (tag.empty()) fail("bad tagName", tagStart);
    // The end tag must match the current element's tag name byte for byte; whitespace is allowed
    // before the '>'.
    const std::string& open = current->tagName();
    if (tag.size() != open.size() || !sameBytes(tag.data(), open.data(), tag.size()))
        fail("tagName mismatch", tagStart);
    skipWhitespace();
    if (p_ >= end_ || *p_ != '>') fail("bad tagName", tagStart);
    ++p_;
    // Moves up one level. The loop in readElements ends when this leaves current null.
    current = current->parentElement();
}

void XMLReader::readText(XMLElement* current) {
    // start is taken before the whitespace, so text that has content keeps its leading layout
    // whitespace.
    const char* start = p_;
    // Layout whitespace between elements is not content.
    skipWhitespace();
    // Whitespace followed directly by '<' produces no node.
    if (p_ < end_ && *p_ == '<') return;
    char* lt = static_cast<char*>(std::memchr(p_, '<', size_t(end_ - p_)));
    p_ = lt ? lt : end_;
    std::string_view raw(start, size_t(p_ - start));
    // Whitespace-only text reaches here only when it runs to the end of the input. No node is
    // made, and readElements then fails on the unclosed element.
    if (std::all_of(raw.begin(), raw.end(), isSpace)) return;
    std::string text;
    // Element text is decoded into a new string rather than in place, and its XMLData node owns
    // that string.
    if (!decode(raw, text)) fail("bad entity reference", start);
    document_.characterDataRead_ = true;
    current->appendChild(std::unique_ptr<XMLNode>(new (arena_) XMLData(std::move(text))));
}

void XMLReader::readEpilog() {
    while (true) {
        skipWhitespace();
        // Reaching the end of the text after the root is the normal finish.
        if (p_ >= end_) return;
        if (startsWith("<!--")) {
            p_ += 4;
            readDelimited("-->", "unterminated comment");
        } else if (startsWith("<?")) {
            skipProcessingInstruction();
        } else {
            // Only whitespace, comments and processing instructions may follow the root.
            fail("content after the root element", p_);
        }
    }
}

}  // namespace orrin
