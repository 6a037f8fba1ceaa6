// The template preprocessor: resolves directive elements ("if", "switch",
// "define", "for", "include", ...) among the children of a node against a
// set of macros, in place. The same engine serves project-model files and
// the front end's configuration files; the latter turn on the extras
// "define_macro", "expand_definition" and the "expand_attributes" attribute.
#pragma once

#include "project/MacroTable.h"
#include "xml/XMLDocument.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orrin {

// Processing that stopped at one of the preprocessor's limits, for callers
// that must fail rather than go on with what was made.
class TemplateLimitError : public HException {
public:
    using HException::HException;
};

class XMLPP2 : public XMLDocument, public XMLElementFactory {
public:
    enum class Severity { Warning, Error };
    struct Message {
        Severity severity;
        std::string text;
    };
    using MessageHandler = std::function<void(Severity, const std::string&)>;

    // Nesting of "for", "foreach", "xmlput" and "include" beyond this is
    // refused, so that a file including itself cannot exhaust the stack.
    static constexpr int kMaxNesting = 64;
    // Elements one run may copy or read in; keeps a runaway template bounded.
    static constexpr size_t kMaxCreatedNodes = 1'000'000;
    // Bytes one run may copy, read from include files or add by expanding
    // macros, by default (see setOutputLimit).
    static constexpr size_t kDefaultOutputLimit = size_t(256) << 20;
    // Messages kept and passed on; a note says when more were left out.
    static constexpr size_t kMaxMessages = 100;
    // Longer messages (quoting an expanded name, say) are cut to this.
    static constexpr size_t kMaxMessageLength = 4096;

    // `macroTable` supplies the system tier for include names and the global
    // and system tiers for attribute expansion; it may be null.
    explicit XMLPP2(const MacroTable* macroTable = nullptr);
    ~XMLPP2() override;

    // The front end's extras: "define_macro", "expand_definition" and the
    // "expand_attributes" attribute, with its own include messages.
    void setDomExtras(bool on) { domExtras_ = on; }
    bool domExtras() const { return domExtras_; }

    // Where messages go besides the list kept in messages().
    void setMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }
    const std::vector<Message>& messages() const { return messages_; }
    bool hasErrors() const { return hadError_; }

    // The macro expansion limit of the processor's own macro table (used
    // when it was given none; a caller's table has its own setting).
    void setExpansionLimit(size_t bytes) {
        if (ownTable_) ownTable_->setExpansionLimit(bytes);
    }
    // The output byte budget; 0 lifts it.
    void setOutputLimit(size_t bytes) { outputLimit_ = bytes; }
    size_t outputLimit() const { return outputLimit_; }
    // Set when processing stopped at a limit (the node or byte budget, or a
    // macro expansion past the macro table's limit): the error has been
    // reported, and the document holds only part of the result.
    bool stoppedAtLimit() const { return !limitMessage_.empty(); }
    const std::string& limitMessage() const { return limitMessage_; }

    // Resolves the directives among the children of `parent`, recursively.
    // `filePath` is the file the nodes came from (base of relative include
    // names). Problems are reported and processing goes on.
    void process(XMLNode& parent, const std::string& filePath, const MacroMap& macros, bool expandAttributes);
    // Processes a whole document: the root's own attributes (when expanding)
    // and its content.
    void processDocument(XMLDocument& document, const std::string& filePath, const MacroMap& macros,
                         bool expandAttributes);
    // Loads `path` into this document and processes it.
    void loadAndProcess(const std::string& path, const MacroMap& macros, bool expandAttributes);

    // The element class of nodes this processor creates (copies, includes).
    std::unique_ptr<XMLElement> createElement(std::string tagName) const override;
    std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const override;

protected:
    // The document's error and warning operations for processing problems:
    // they record the message and return, so processing continues.
    virtual void reportError(const std::string& message);
    virtual void reportWarning(const std::string& message);
    // Told of every element copied (for "for", "foreach" and "xmlput"), so
    // that a derived document can carry over what it keeps per element.
    virtual void elementCopied(const XMLElement& from, XMLElement& copy) {}
    // The file whose text is being parsed into elements (empty for a text).
    const std::string& parsingPath() const { return parsingPath_; }

private:
    struct Scope;
    using NodeList = std::vector<std::unique_ptr<XMLNode>>;

    void processChildren(XMLNode& parent, const Scope& scope, MacroScope& macros);
    // Resolves one directive. Returns false when the element is no
    // directive. `inlineContent` is set when the yield is to be processed in
    // place with the sibling macros (conditionals); otherwise it is final.
    bool resolve(XMLElement& element, const Scope& scope, MacroScope& macros, NodeList& yield,
                 bool& inlineContent);

    bool condition(XMLElement& element, const MacroScope& macros, bool& result);
    void resolveSwitch(XMLElement& element, const MacroScope& macros, NodeList& yield);
    void resolveDefine(XMLElement& element, const Scope& scope, MacroScope& macros);
    void resolveFor(XMLElement& element, const Scope& scope, const MacroScope& macros, NodeList& yield);
    void resolveForeach(XMLElement& element, const Scope& scope, const MacroScope& macros, NodeList& yield);
    void resolveXmlput(XMLElement& element, const Scope& scope, const MacroScope& macros, NodeList& yield);
    void resolveInclude(XMLElement& element, const Scope& scope, const MacroScope& macros, NodeList& yield);
    void resolveDefineMacro(XMLElement& element, MacroScope& macros);
    void resolveExpandDefinition(XMLElement& element, const MacroScope& macros, NodeList& yield);

    void expandAllAttributes(XMLElement& element, const MacroScope& macros);
    void expandListedAttributes(XMLElement& element, const MacroScope& macros);
    // Throws nothing: an expansion past the limit, or one whose growth
    // exceeds the byte budget, stops processing (and `text` comes back).
    std::string expand(const std::string& text, const MacroScope& macros);
    std::string expandWith(const MacroTable& table, const std::string& text, const MacroScope& macros,
                           MacroTiers tiers);
    // False (after reporting with `severity`) when the expression does not
    // evaluate to a number.
    bool evaluate(const std::string& expression, const MacroScope& macros, long long& value,
                  Severity severity = Severity::Error);

    // Copies of a node list made with this processor's element class.
    std::unique_ptr<XMLNode> copyNode(const XMLNode& node);
    void copyChildren(const XMLNode& from, NodeList& into);
    static void takeChildren(XMLNode& from, NodeList& into);
    // Processes `content` in a container of its own and hands the result back.
    // `macros` is the frame the content defines into (its own, not shared
    // with the siblings of the directive).
    void processDetached(NodeList& content, const Scope& scope, MacroScope& macros, NodeList& out);
    // Counts what a directive is about to make; false (after reporting,
    // and stopping the run) when it would exceed a budget.
    bool withinBudget(size_t nodes, size_t bytes = 0);
    static size_t bytesOf(const XMLElement& element);
    // `root` and every node below it.
    static size_t nodesIn(const XMLNode& root);
    void stopAtLimit(const std::string& message);
    void record(Severity severity, const std::string& message);

    const MacroTable* macroTable_;
    std::unique_ptr<MacroTable> ownTable_;
    bool domExtras_ = false;
    MessageHandler handler_;
    std::vector<Message> messages_;
    // Named fragments for "xmlput"; a container element holds each.
    std::map<std::string, std::unique_ptr<XMLElement>, std::less<>> fragments_;
    size_t createdNodes_ = 0;
    size_t createdBytes_ = 0;
    size_t outputLimit_ = kDefaultOutputLimit;
    std::string limitMessage_;
    bool hadError_ = false;
    size_t messagesLeftOut_ = 0;
    std::string parsingPath_;
};

}  // namespace orrin
