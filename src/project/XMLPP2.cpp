/*
 * Preprocesses an XML document in place: the element tree is walked and directive elements (if,
 * ifnot, ifex, ifdef, ifndef, switch, define, for, foreach, xmldef, xmlput, include, plus
 * define_macro and expand_definition when domExtras_ is set) are replaced by what they yield, with
 * macros expanded in attributes as it goes. processChildren walks, resolve dispatches each
 * directive, and loop, fragment and include directives run their copied or read content through
 * processDetached, which recurses into processChildren. Definitions live in chained MacroScope
 * frames. Node and byte budgets, nesting limits and an include-cycle check bound the work; once a
 * limit stops processing, nothing further is expanded.
 */
#include "project/XMLPP2.h"

#include "base/FileUtil.h"
#include "debug/expressions/ExpressionValue.h"
#include "debug/expressions/SimpleExpressionParser.h"
#include "xml/XMLText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orrin {
namespace {

constexpr const char* kPrefix = "XmlPP::processConditionals(): ";
// Elements nested deeper than this (across includes and copies) are not
// processed, so the recursive walk cannot exhaust the stack.
constexpr int kMaxElementDepth = 1500;

// Strips spaces, tabs, CR and LF from both ends; input made only of these gives an empty view.
std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits at any of `separators`; empty parts are dropped, and with `trimmed`
// white space around each part too.
std::vector<std::string> splitList(std::string_view text, std::string_view separators, bool trimmed) {
    std::vector<std::string> parts;
    size_t start = 0;
    // `<=` lets the part after the last separator be examined; then start becomes size + 1 and the
    // loop ends. Example: "a, ,b" with trimmed gives {"a", "b"}; empty text gives no parts.
    while (start <= text.size()) {
        size_t at = text.find_first_of(separators, start);
        if (at == std::string_view::npos) at = text.size();
        std::string_view part = text.substr(start, at - start);
        if (trimmed) part = trim(part);
        if (!part.empty()) parts.emplace_back(part);
        start = at + 1;
    }
    return parts;
}

// Matches whole entries exactly, without trimming: "Debug, Release" contains "Debug" and "
// Release", but not "Release".
bool listContains(std::string_view list, std::string_view value) {
    for (const auto& part : splitList(list, ",", false))
        if (part == value) return true;
    return false;
}

const std::string* lookup(const MacroScope& macros, std::string_view name) {
    return macros.find(name);
}

// Upper-case hex with a 0x prefix, e.g. 255 gives "0xFF". 24 bytes fit "0x", 16 digits and the
// terminator.
std::string hexText(unsigned long long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", value);
    return buffer;
}

// "A" for 0 up to "Z" for 25, then "AA", "AB", ... so that every value gives
// letters.
std::string alphaText(long long value) {
    // The magnitude is taken in unsigned arithmetic, so the most negative value does not overflow.
    std::string sign = value < 0 ? "-" : "";
    unsigned long long n = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    std::string letters;
    // Letters count in bijective base 26: after each digit the remaining quotient is reduced by
    // one. Example: 26 gives 'A' (26 % 26), then n = 1, minus one leaves 0, and 'A' again, so
    // "AA"; 27 gives "AB"; -1 gives "-B".
    do {
        letters.insert(letters.begin(), char('A' + n % 26));
        n /= 26;
    } while (n-- > 0);
    return sign + letters;
}

// A file of the chain of includes being processed, outermost last.
struct FileLink {
    // A file is identified by device and inode, so one file reached through different path
    // spellings or links compares equal. Each link lives on the stack of the call that processes
    // that file.
    dev_t device;
    ino_t inode;
    const FileLink* outer;
};

// False for an empty path or a failed stat; callers then skip the include-cycle check for that
// file.
bool identify(const std::string& path, FileLink& link) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    link.device = info.st_dev;
    link.inode = info.st_ino;
    return true;
}

// Texts quoted in messages are cut short: an expansion can be megabytes.
std::string excerpt(const std::string& text) {
    constexpr size_t kShown = 200;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// The attributes the include directive uses itself; inherit_attributes never copies these onto the
// included elements.
bool isOwnIncludeAttribute(std::string_view name) {
    return name == "filename" || name == "inherit_attributes" || name == "expand_macros" ||
           name == "macros" || name == "no_root";
}

}  // namespace

// Copied by value at each deeper level, so a change made for a nested walk never reaches the
// caller's walk.
struct XMLPP2::Scope {
    std::string filePath;
    bool expandAttributes = false;
    int nesting = 0;                  // for, foreach, xmlput and include levels
    int elementDepth = 0;             // element levels walked
    const FileLink* files = nullptr;  // the file being processed and those including it
};

// Without a table given, an empty one is owned so that expand() still has a table to call, with
// local macros only; include file names are then used unexpanded.
XMLPP2::XMLPP2(const MacroTable* macroTable) : macroTable_(macroTable) {
    if (!macroTable_) ownTable_ = std::make_unique<MacroTable>();
}

XMLPP2::~XMLPP2() = default;

std::unique_ptr<XMLElement> XMLPP2::createElement(std::string tagName) const {
    return std::make_unique<XMLElement>(std::move(tagName));
}

std::unique_ptr<XMLElement> XMLPP2::createElementIn(XMLArena& arena, XMLName tagName) const {
    return makeInArena<XMLElement>(arena, std::move(tagName));
}

void XMLPP2::reportError(const std::string& message) {
    record(Severity::Error, message);
}

void XMLPP2::reportWarning(const std::string& message) {
    record(Severity::Warning, message);
}

// hadError_ is set for every error, stored or not. The message that stopped processing is kept
// even past kMaxMessages, so the reason for the stop always appears.
void XMLPP2::record(Severity severity, const std::string& text) {
    if (severity == Severity::Error) hadError_ = true;
    // A problem inside a loop would otherwise be repeated for every pass.
    const bool limit = severity == Severity::Error && text == limitMessage_;
    if (messages_.size() < kMaxMessages || limit) {
        // A message quoting an expanded name could be megabytes long.
        std::string message = text;
        if (message.size() > kMaxMessageLength) {
            size_t cut = kMaxMessageLength;
            while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
            message.resize(cut);
            message += "...";
        }
        messages_.push_back({severity, message});
        if (handler_) handler_(severity, message);
        return;
    }
    // Only the first message beyond the cap adds the note, which takes that message's severity;
    // later ones are only counted.
    if (messagesLeftOut_++ > 0) return;
    const std::string note = std::string(kPrefix) + "more than " + std::to_string(kMaxMessages) +
                             " problems; the rest are not reported";
    messages_.push_back({severity, note});
    if (handler_) handler_(severity, note);
}

// parsingPath_ is set only while the file is parsed and is cleared whether load succeeds or
// throws; a load failure propagates with nothing processed.
void XMLPP2::loadAndProcess(const std::string& path, const MacroMap& macros, bool expandAttributes) {
    parsingPath_ = path;
    try {
        load(path, this);
    } catch (...) {
        parsingPath_.clear();
        throw;
    }
    parsingPath_.clear();
    processDocument(*this, path, macros, expandAttributes);
}

// The root's own attributes are expanded with the caller's macros first. The root itself is never
// treated as a directive, since processChildren looks only at children.
void XMLPP2::processDocument(XMLDocument& document, const std::string& filePath, const MacroMap& macros,
                             bool expandAttributes) {
    XMLElement* root = document.root();
    if (!root) return;
    const MacroScope outer(&macros);
    if (expandAttributes) expandAllAttributes(*root, outer);
    if (domExtras_) expandListedAttributes(*root, outer);
    process(*root, filePath, macros, expandAttributes);
}

void XMLPP2::process(XMLNode& parent, const std::string& filePath, const MacroMap& macros,
                     bool expandAttributes) {
    FileLink file{};
    // When the file can be identified it heads the include chain, so an include of the top file
    // itself is caught.
    Scope scope{filePath, expandAttributes, 0, 0, identify(filePath, file) ? &file : nullptr};
    // The caller's map is read in place; definitions go into a frame above it.
    MacroScope outer(&macros);
    // Top-level definitions land in `current` and shadow the caller's map without changing it.
    MacroScope current(&outer);
    processChildren(parent, scope, current);
}

// `previous` is the last node kept in place, so a directive's yield can be inserted after it; null
// means at the front.
void XMLPP2::processChildren(XMLNode& parent, const Scope& scope, MacroScope& macros) {
    if (scope.elementDepth >= kMaxElementDepth) {
        reportError(std::string(kPrefix) + "elements nested too deeply");
        return;
    }
    XMLNode* previous = nullptr;
    XMLNode* child = parent.firstChild();
    // After a limit stop the walk ends here, leaving the remaining siblings as they are.
    while (child && !stoppedAtLimit()) {
        if (!child->isElement()) {
            previous = child;
            child = child->nextSibling();
            continue;
        }
        XMLElement& element = *child->asElement();
        // Attributes are expanded before resolve, so a directive's own attributes, such as an
        // include's filename or a for's end, see the macros defined so far.
        if (scope.expandAttributes) expandAllAttributes(element, macros);
        if (domExtras_) expandListedAttributes(element, macros);
        if (stoppedAtLimit()) break;

        NodeList yield;
        bool inlineContent = false;
        if (!resolve(element, scope, macros, yield, inlineContent)) {
            // An ordinary element stays and its children are walked in a new frame, one element
            // level deeper.
            if (element.hasChildren()) {
                // Definitions inside an element stay inside it.
                MacroScope inner(&macros);
                Scope deeper = scope;
                ++deeper.elementDepth;
                processChildren(element, deeper, inner);
            }
            previous = child;
            child = child->nextSibling();
            continue;
        }

        const size_t yielded = yield.size();
        // The directive leaves the tree and is destroyed at the end of this pass; its yield goes
        // where it stood.
        std::unique_ptr<XMLNode> directive = parent.removeChild(child);
        if (yielded) parent.insertChildrenAfter(previous, std::move(yield));
        XMLNode* first = previous ? previous->nextSibling() : parent.firstChild();
        if (inlineContent) {
            // The content takes the directive's place and is walked like any
            // sibling, so its definitions reach the siblings that follow.
            child = first;
            continue;
        }
        // Content from loops, fragments and includes was already processed by processDetached, so
        // the walk skips it. Example: three nodes yielded after P: child steps over them, previous
        // ends on the third, and the walk resumes at the following sibling.
        child = first;
        for (size_t i = 0; i < yielded && child; ++i) {
            previous = child;
            child = child->nextSibling();
        }
    }
}

// Returns false for an ordinary element; true means the element is a directive to remove, with its
// output in `yield`. Only conditionals and switch set inlineContent, because only their content is
// still unprocessed.
bool XMLPP2::resolve(XMLElement& element, const Scope& scope, MacroScope& macros, NodeList& yield,
                     bool& inlineContent) {
    const std::string& tag = element.tagName();
    if (tag == "if" || tag == "ifnot" || tag == "ifex" || tag == "ifdef" || tag == "ifndef") {
        bool result = false;
        if (condition(element, macros, result) && result) takeChildren(element, yield);
        inlineContent = true;
    } else if (tag == "switch") {
        resolveSwitch(element, macros, yield);
        inlineContent = true;
    } else if (tag == "define") {
        resolveDefine(element, scope, macros);
    } else if (tag == "for") {
        resolveFor(element, scope, macros, yield);
    } else if (tag == "foreach") {
        resolveForeach(element, scope, macros, yield);
    } else if (tag == "xmldef") {
        const XMLValue* name = element.attributeValue("name");
        // The children are moved, not copied, into a fragment stored under the name (a missing
        // name gives the empty key); a later xmldef with the same name replaces it. The content is
        // not processed here, and the directive yields nothing.
        auto fragment = std::make_unique<XMLElement>("xmldef");
        NodeList content;
        takeChildren(element, content);
        fragment->insertChildrenAfter(nullptr, std::move(content));
        fragments_[name ? name->str() : std::string()] = std::move(fragment);
    } else if (tag == "xmlput") {
        resolveXmlput(element, scope, macros, yield);
    } else if (tag == "include") {
        resolveInclude(element, scope, macros, yield);
    } else if (domExtras_ && tag == "define_macro") {
        resolveDefineMacro(element, macros);
    } else if (domExtras_ && tag == "expand_definition") {
        resolveExpandDefinition(element, macros, yield);
    } else {
        return false;
    }
    return true;
}

bool XMLPP2::condition(XMLElement& element, const MacroScope& macros, bool& result) {
    const std::string& tag = element.tagName();
    // The single attribute's name is the macro and its value is a comma list. Example: <if
    // Configuration="Debug,Release"> is true when Configuration is "Release". An undefined macro
    // makes if false and ifnot true. A malformed element returns false, so it yields nothing.
    if (tag == "if" || tag == "ifnot") {
        if (element.attributes().size() != 1) {
            reportError(std::string(kPrefix) + "one condition required for <if[not]>");
            return false;
        }
        const XMLAttribute& attribute = element.attributes().front();
        const std::string* value = lookup(macros, attribute.name);
        result = value && listContains(attribute.value, *value);
        if (tag == "ifnot") result = !result;
        return true;
    }
    if (tag == "ifex") {
        const XMLValue* expression = element.attributeValue("expression");
        long long value = 0;
        // An empty or missing expression is false, as is one that cannot be
        // evaluated (an undefined macro, say): that is only worth a warning.
        result = expression && !trim(*expression).empty() &&
                 evaluate(*expression, macros, value, Severity::Warning) && value != 0;
        return true;
    }
    // ifdef and ifndef treat a missing name as an undefined macro.
    const XMLValue* name = element.attributeValue("name");
    bool defined = name && lookup(macros, *name);
    result = tag == "ifdef" ? defined : !defined;
    return true;
}

// The first case whose list holds the macro's value wins; cases after a default are still checked.
// Only the first default is used, and only when no case matches, including when the macro is
// undefined.
void XMLPP2::resolveSwitch(XMLElement& element, const MacroScope& macros, NodeList& yield) {
    const XMLValue* name = element.attributeValue("name");
    const std::string* value = name ? lookup(macros, *name) : nullptr;
    XMLElement* fallback = nullptr;
    for (XMLElement* c = element.firstChildElement(); c; c = c->nextSiblingElement()) {
        if (c->tagName() == "case") {
            const XMLValue* list = c->attributeValue("value");
            if (value && list && listContains(*list, *value)) {
                takeChildren(*c, yield);
                return;
            }
        } else if (c->tagName() == "default" && !fallback) {
            fallback = c;
        }
    }
    if (fallback) takeChildren(*fallback, yield);
}

// value wins over expression, which wins over hex_expression. The definition goes into the current
// frame, so it reaches the following siblings but not outside the enclosing element. A failed
// evaluation leaves the macro as it was.
void XMLPP2::resolveDefine(XMLElement& element, const Scope&, MacroScope& macros) {
    const XMLValue* name = element.attributeValue("name");
    if (!name) {
        reportError(std::string(kPrefix) + "missing name in <define>");
        return;
    }
    if (const XMLValue* value = element.attributeValue("value")) {
        macros.define(*name, value->str());
        return;
    }
    const XMLValue* decimal = element.attributeValue("expression");
    const XMLValue* hex = decimal ? nullptr : element.attributeValue("hex_expression");
    if (!decimal && !hex) {
        reportError(std::string(kPrefix) + "missing value or expression in <define>");
        return;
    }
    long long value = 0;
    if (!evaluate(decimal ? *decimal : *hex, macros, value)) return;
    // hex_expression prints negative results in two's complement: -1 gives "0xFFFFFFFFFFFFFFFF".
    macros.define(*name, decimal ? std::to_string(value) : hexText(static_cast<unsigned long long>(value)));
}

// Runs over the half-open range [start, end); start defaults to 0, incr to 1, add and sub to 0,
// mul to 1. start >= end gives no passes and no error.
void XMLPP2::resolveFor(XMLElement& element, const Scope& scope, const MacroScope& macros, NodeList& yield) {
    static const std::string kExpected =
        std::string(kPrefix) + "<for index=\"i\" start=\"0\" end=\"32\" incr=\"1\">";
    const XMLValue* index = element.attributeValue("index");
    const XMLValue* endText = element.attributeValue("end");
    if (!index || index->empty() || !endText) {
        reportError(kExpected);
        return;
    }
    auto operand = [&](const char* name, long long fallback, long long& out) {
        const XMLValue* text = element.attributeValue(name);
        out = fallback;
        return !text || evaluate(*text, macros, out);
    };
    long long start, end, incr, add, sub, mul;
    if (!operand("start", 0, start) || !evaluate(*endText, macros, end) || !operand("incr", 1, incr) ||
        !operand("add", 0, add) || !operand("sub", 0, sub) || !operand("mul", 1, mul))
        return;
    if (start < end && incr <= 0) {
        // Would never reach the end.
        reportError(kExpected);
        return;
    }
    for (long long i = start; i < end; i += incr) {
        // Each pass counts, so that an empty body cannot spin for long.
        if (!withinBudget(1)) return;
        MacroScope iteration(&macros);
        // Wrapping arithmetic: the values are only printed.
        auto ap = static_cast<long long>(
            static_cast<unsigned long long>(i) * static_cast<unsigned long long>(mul) +
            static_cast<unsigned long long>(add) - static_cast<unsigned long long>(sub));
        // For index "i" at i = 3 the pass sees i = "3", i_alpha = "D", i_hex = "0x3", plus i_ap
        // and i_ap_hex.
        iteration.define(*index, std::to_string(i));
        iteration.define(*index + "_alpha", alphaText(i));
        iteration.define(*index + "_hex", hexText(static_cast<unsigned long long>(i)));
        iteration.define(*index + "_ap", std::to_string(ap));
        iteration.define(*index + "_ap_hex", hexText(static_cast<unsigned long long>(ap)));
        NodeList content;
        // A fresh copy of the body is made for each pass, so processing never changes the loop's
        // own children.
        copyChildren(element, content);
        processDetached(content, scope, iteration, yield);
        // Stop before a step past the end could overflow.
        if (static_cast<unsigned long long>(end) - static_cast<unsigned long long>(i) <=
            static_cast<unsigned long long>(incr))
            break;
    }
}

// Each attribute names a macro and gives its values separated by commas, CR or LF, trimmed with
// empties dropped. Example: <foreach a="x,y,z" b="1,2"> makes two passes, a=x b=1 then a=y b=2. An
// attribute with an empty list means no passes.
void XMLPP2::resolveForeach(XMLElement& element, const Scope& scope, const MacroScope& macros,
                            NodeList& yield) {
    // Several lists advance together; the shortest one ends the loop.
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    size_t count = SIZE_MAX;
    for (const auto& attribute : element.attributes()) {
        lists.emplace_back(attribute.name, splitList(attribute.value, "\r\n,", true));
        count = std::min(count, lists.back().second.size());
    }
    // With no attributes `count` would stay SIZE_MAX, so the loop must not start.
    if (lists.empty()) return;
    for (size_t i = 0; i < count; ++i) {
        if (!withinBudget(1)) return;
        MacroScope iteration(&macros);
        for (const auto& [name, values] : lists) iteration.define(name, values[i]);
        NodeList content;
        copyChildren(element, content);
        processDetached(content, scope, iteration, yield);
    }
}

// The fragment must have been defined by an xmldef met earlier in walk order. A copy is processed
// in a new frame, so definitions inside it do not leak out.
void XMLPP2::resolveXmlput(XMLElement& element, const Scope& scope, const MacroScope& macros,
                           NodeList& yield) {
    const XMLValue* name = element.attributeValue("name");
    std::string key = name ? name->str() : std::string();
    auto it = fragments_.find(key);
    if (it == fragments_.end()) {
        reportError(std::string(kPrefix) + "xmlput cannot fine xmldef named " + key);
        return;
    }
    NodeList content;
    copyChildren(*it->second, content);
    MacroScope inner(&macros);
    processDetached(content, scope, inner, yield);
}

void XMLPP2::resolveInclude(XMLElement& element, const Scope& scope, const MacroScope& macros,
                            NodeList& yield) {
    const XMLValue* fileName = element.attributeValue("filename");
    if (!fileName || fileName->empty()) {
        reportError(std::string(kPrefix) + "missing filename in <include>");
        return;
    }
    // The file name is expanded only with the system tier of macroTable_, never with local macros;
    // with no table it is taken literally.
    std::string path =
        macroTable_ ? expandWith(*macroTable_, *fileName, MacroScope(), MacroTiers::System) : fileName->str();
    if (stoppedAtLimit()) return;
    // A relative path is taken from the including file's directory; with no known including file
    // it is left as it is.
    if (!path.empty() && path[0] != '/' && !scope.filePath.empty())
        path = joinPath(directoryOf(scope.filePath), path);

    // A file that includes itself, directly or through others, would do so
    // until the nesting limit, doubling the work with each include it has.
    FileLink file{};
    const bool identified = identify(path, file);
    for (const FileLink* outer = scope.files; identified && outer; outer = outer->outer) {
        if (outer->device == file.device && outer->inode == file.inode) {
            reportError(std::string(kPrefix) + "include file " + path + " includes itself");
            return;
        }
    }
    // `file` stays alive on this call's stack while processDetached runs below, so nested includes
    // can point at it.
    file.outer = scope.files;

    std::vector<uint8_t> bytes;
    if (!tryReadFile(path, bytes)) {
        reportError("XmlPP::processConditionals could not open include file " + path);
        return;
    }
    // The include counts as one node plus the file's size in bytes before it is parsed.
    if (!withinBudget(1, bytes.size())) return;
    XMLDocument included;
    parsingPath_ = path;
    try {
        included.parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), this);
        parsingPath_.clear();
    } catch (const XMLException& e) {
        parsingPath_.clear();
        // The reader's messages end in " at line N".
        std::string text = e.what();
        std::string line = "0";
        if (size_t at = text.rfind(" at line "); at != std::string::npos) {
            line = text.substr(at + 9);
            text.resize(at);
        }
        if (text == "no root element")
            reportError(std::string(kPrefix) + "error: include file '" + path + "' is empty");
        else if (domExtras_)
            reportError("XmlPP: error reading XML - " + text + " on line " + line + " column 0");
        else
            reportError(std::string(kPrefix) + "error \"" + text + "\" in include file " + path +
                        " line:" + line);
        return;
    }
    std::unique_ptr<XMLElement> root = included.takeRoot();
    // The elements read in count like copies: a small file of many elements,
    // included again and again, would otherwise fill memory within the
    // byte budget.
    if (!withinBudget(nodesIn(*root))) return;

    NodeList content;
    // With no_root, or when the root's tag is "envelope", only the root's children are included;
    // otherwise the root element itself.
    if (element.hasAttribute("no_root") || root->tagName() == "envelope")
        takeChildren(*root, content);
    else
        content.push_back(std::move(root));

    // Attributes already on an included element win over the include's.
    if (element.hasAttribute("inherit_attributes")) {
        // The include's other attributes become defaults of the included
        // top-level elements.
        for (auto& node : content) {
            if (!node->isElement()) continue;
            XMLElement& target = *node->asElement();
            for (const auto& attribute : element.attributes())
                if (!isOwnIncludeAttribute(attribute.name) && !target.hasAttribute(attribute.name))
                    target.appendAttribute(attribute.name, attribute.value);
        }
    }

    MacroScope inner(&macros);
    // The macros attribute is parsed into the include's own frame, so those definitions reach only
    // the included content.
    if (const XMLValue* definitions = element.attributeValue("macros"))
        parseMacroDefinitions(*definitions, inner.own());
    Scope includedScope = scope;
    includedScope.filePath = path;
    // expand_macros switches attribute expansion on for the included content and everything nested
    // in it; it cannot switch it off.
    includedScope.expandAttributes = scope.expandAttributes || element.hasAttribute("expand_macros");
    // An unidentified file keeps the outer chain, so includes below it are still checked against
    // the files above it.
    if (identified) includedScope.files = &file;
    processDetached(content, includedScope, inner, yield);
}

void XMLPP2::resolveDefineMacro(XMLElement& element, MacroScope& macros) {
    const XMLValue* name = element.attributeValue("name");
    const XMLValue* value = element.attributeValue("value");
    if (!name || !value) {
        // A missing name or value is only a warning here, unlike define's errors.
        reportWarning(std::string(kPrefix) + "missing name and/or value in <define_macro>");
        return;
    }
    // With "default" the value only applies when the macro has none yet.
    if (element.hasAttribute("default") && lookup(macros, *name)) return;
    macros.define(*name, value->str());
}

// Yields a text node: the macro's value, else the "default" attribute, else empty; lowercase and
// underscore_spaces then apply. Example: "My Board" with both gives "my_board".
void XMLPP2::resolveExpandDefinition(XMLElement& element, const MacroScope& macros, NodeList& yield) {
    const XMLValue* name = element.attributeValue("name");
    const std::string* value = name ? lookup(macros, *name) : nullptr;
    const XMLValue* fallback = element.attributeValue("default");
    std::string text = value ? *value : fallback ? fallback->str() : std::string();
    if (element.hasAttribute("lowercase"))
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (element.hasAttribute("underscore_spaces")) std::replace(text.begin(), text.end(), ' ', '_');
    if (!withinBudget(1, text.size())) return;
    yield.push_back(std::make_unique<XMLData>(std::move(text)));
}

void XMLPP2::expandAllAttributes(XMLElement& element, const MacroScope& macros) {
    if (element.attributes().empty()) return;
    // Attributes are taken out and set back as a batch; every value is expanded, directive
    // attributes included.
    std::vector<XMLAttribute> attributes = element.takeAttributes();
    for (auto& attribute : attributes) attribute.value = expand(attribute.value, macros);
    element.setAttributes(std::move(attributes));
}

void XMLPP2::expandListedAttributes(XMLElement& element, const MacroScope& macros) {
    const XMLValue* list = element.attributeValue("expand_attributes");
    if (!list) return;
    const std::vector<std::string> names = splitList(*list, ",", true);
    // expand_attributes lists the names to expand and is removed so it never reaches the output;
    // listed names the element lacks are ignored.
    element.removeAttribute("expand_attributes");
    std::vector<XMLAttribute> attributes = element.takeAttributes();
    for (auto& attribute : attributes)
        if (std::find(names.begin(), names.end(), attribute.name) != names.end())
            attribute.value = expand(attribute.value, macros);
    element.setAttributes(std::move(attributes));
}

std::string XMLPP2::expand(const std::string& text, const MacroScope& macros) {
    // Text without the introducer is returned unchanged without a call to the table, and nothing
    // is expanded after a limit stop.
    if (stoppedAtLimit() || text.find(MacroTable::kIntroducer) == std::string::npos) return text;
    if (macroTable_) return expandWith(*macroTable_, text, macros, MacroTiers::All);
    return expandWith(*ownTable_, text, macros, MacroTiers::LocalOnly);
}

// An expansion error stops all processing and returns the input text. Only growth is counted
// against the byte budget: "$(X)" (4 bytes) expanding to 1000 bytes adds 996, and shrinking is not
// credited.
std::string XMLPP2::expandWith(const MacroTable& table, const std::string& text, const MacroScope& macros,
                               MacroTiers tiers) {
    std::string result;
    try {
        result = table.expand(text, macros, tiers);
    } catch (const MacroExpansionError& e) {
        stopAtLimit(std::string(kPrefix) + e.what());
        return text;
    }
    // Every expansion counts, kept or not: one that is only evaluated, in
    // a loop, costs as much time as one that stays in the output.
    if (result.size() > text.size() && !withinBudget(0, result.size() - text.size())) return text;
    return result;
}

// The text is macro-expanded, then parsed by the shared SimpleExpressionParser. Booleans and
// integers are taken as signed; a floating result is truncated toward zero if it lies within about
// ±9.2e18, inside the long long range. NaN fails both comparisons and is rejected, as is any other
// kind.
bool XMLPP2::evaluate(const std::string& expression, const MacroScope& macros, long long& value,
                      Severity severity) {
    auto report = [&](const std::string& message) {
        if (severity == Severity::Error)
            reportError(message);
        else
            reportWarning(message);
    };
    const std::string text = expand(expression, macros);
    // The stop was already recorded by expandWith or withinBudget, so no second message is given.
    if (stoppedAtLimit()) return false;  // reported once already
    try {
        ExpressionValue result = SimpleExpressionParser::shared().evaluate(text);
        switch (result.kind()) {
            case ExpressionValue::Kind::Boolean:
            case ExpressionValue::Kind::Signed:
            case ExpressionValue::Kind::Unsigned:
                value = result.asSigned();
                return true;
            case ExpressionValue::Kind::Floating: {
                double d = result.asDouble();
                if (!(d > -9.2e18 && d < 9.2e18)) break;
                value = static_cast<long long>(d);
                return true;
            }
            default:
                break;
        }
        report(std::string(kPrefix) + "expression \"" + excerpt(text) + "\" is not a number");
    } catch (const HException& e) {
        report(std::string(kPrefix) + "cannot evaluate \"" + excerpt(text) + "\": " + e.what());
    }
    return false;
}

// Counts are added before the check. The node limit is checked first; the byte limit applies only
// when outputLimit_ is nonzero. After a stop nothing more is counted and every call returns false.
bool XMLPP2::withinBudget(size_t nodes, size_t bytes) {
    if (stoppedAtLimit()) return false;
    createdNodes_ += nodes;
    createdBytes_ += bytes;
    if (createdNodes_ > kMaxCreatedNodes)
        stopAtLimit(std::string(kPrefix) + "template expands to more than " +
                    std::to_string(kMaxCreatedNodes) + " nodes");
    else if (outputLimit_ && createdBytes_ > outputLimit_)
        stopAtLimit(std::string(kPrefix) + "template expands to more than " + sizeText(outputLimit_));
    return !stoppedAtLimit();
}

void XMLPP2::stopAtLimit(const std::string& message) {
    // Only the first limit is recorded; limitMessage_ is set before record() so that this message
    // is kept even past kMaxMessages.
    if (stoppedAtLimit()) return;
    limitMessage_ = message;
    record(Severity::Error, message);
}

// Counts the root and all nodes below it in pre-order without recursion, so a deep tree cannot
// exhaust the stack. Example: a root with children a (holding b) and c gives 4.
size_t XMLPP2::nodesIn(const XMLNode& root) {
    size_t count = 1;
    const XMLNode* node = root.firstChild();
    while (node) {
        ++count;
        if (node->firstChild()) {
            node = node->firstChild();
            continue;
        }
        while (node != &root && !node->nextSibling()) node = node->parent();
        node = node == &root ? nullptr : node->nextSibling();
    }
    return count;
}

// Tag name plus attribute names and values; text content is counted separately in copyNode.
size_t XMLPP2::bytesOf(const XMLElement& element) {
    size_t bytes = element.tagName().size();
    for (const auto& a : element.attributes()) bytes += a.name.size() + a.value.size();
    return bytes;
}

// Every copied node counts one; elements and data also add their bytes, while comments and CDATA
// add none. The copy is deep, and since copyChildren checks the budget before each child, a stop
// can leave a partial subtree.
std::unique_ptr<XMLNode> XMLPP2::copyNode(const XMLNode& node) {
    ++createdNodes_;
    switch (node.kind()) {
        case XMLNodeKind::Element: {
            const XMLElement& from = *node.asElement();
            createdBytes_ += bytesOf(from);
            std::unique_ptr<XMLElement> copy = createElement(from.tagName());
            copy->setAttributes(from.attributes());
            elementCopied(from, *copy);
            NodeList children;
            copyChildren(from, children);
            if (!children.empty()) copy->insertChildrenAfter(nullptr, std::move(children));
            return copy;
        }
        case XMLNodeKind::Data:
            createdBytes_ += static_cast<const XMLTextNode&>(node).text().size();
            return std::make_unique<XMLData>(static_cast<const XMLTextNode&>(node).text());
        case XMLNodeKind::Comment:
            return std::make_unique<XMLComment>(static_cast<const XMLTextNode&>(node).text());
        case XMLNodeKind::CDATASection:
            return std::make_unique<XMLCDATASection>(static_cast<const XMLTextNode&>(node).text());
    }
    // Reached only for a node kind the switch does not list.
    return nullptr;
}

void XMLPP2::copyChildren(const XMLNode& from, NodeList& into) {
    for (const XMLNode* c = from.firstChild(); c; c = c->nextSibling()) {
        if (!withinBudget(0)) return;
        into.push_back(copyNode(*c));
    }
}

// Moves all children, in order, leaving `from` with none.
void XMLPP2::takeChildren(XMLNode& from, NodeList& into) {
    while (XMLNode* c = from.firstChild()) into.push_back(from.removeChild(c));
}

// The content is wrapped in a temporary "content" element so processChildren can walk and splice
// it like any subtree; the results are appended to `out`, after what earlier loop passes put
// there. Each for, foreach, xmlput and include level adds one to nesting; at kMaxNesting the
// content is dropped.
void XMLPP2::processDetached(NodeList& content, const Scope& scope, MacroScope& macros, NodeList& out) {
    if (content.empty()) return;
    if (scope.nesting >= kMaxNesting) {
        reportError(std::string(kPrefix) + "templates nested too deeply");
        content.clear();
        return;
    }
    XMLElement container("content");
    container.insertChildrenAfter(nullptr, std::move(content));
    // A moved-from list is valid but unspecified, so it is cleared to leave the caller an empty
    // list.
    content.clear();
    Scope inner = scope;
    ++inner.nesting;
    processChildren(container, inner, macros);
    takeChildren(container, out);
}

}  // namespace orrin
