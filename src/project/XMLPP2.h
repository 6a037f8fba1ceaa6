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
    bool hasErrors() const;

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
    std::string expand(const std::string& text, const MacroScope& macros) const;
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
    bool withinBudget(size_t nodes);

    const MacroTable* macroTable_;
    std::unique_ptr<MacroTable> ownTable_;
    bool domExtras_ = false;
    MessageHandler handler_;
    std::vector<Message> messages_;
    // Named fragments for "xmlput"; a container element holds each.
    std::map<std::string, std::unique_ptr<XMLElement>, std::less<>> fragments_;
    size_t createdNodes_ = 0;
    bool budgetReported_ = false;
};

}  // namespace orrin
