// Writes XML text in the system's layout: one element per line indented by
// depth, long start tags wrapped one attribute per line, and every byte that
// is not printable ASCII escaped as a character reference.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class XMLNode;

class XMLWriter {
public:
    XMLWriter(std::string& out, int indentWidth, int maxLineWidth)
        : out_(out), indentWidth_(indentWidth), maxLineWidth_(maxLineWidth) {}

    void declaration(const std::string* version, const std::string* encoding);
    void doctype(std::string_view name);

    // A start tag is written in three steps: openTag, addAttribute for each
    // attribute, then closeTag. An empty element closes with " />"; an
    // element with inline content stays on the start tag's line.
    void openTag(int depth, std::string_view tag);
    void addAttribute(std::string_view name, std::string_view value) { attributes_.push_back({name, value}); }
    enum class TagEnd { Empty, ChildLines, Inline };
    void closeTag(TagEnd end);
    void endTag(int depth, std::string_view tag, bool inlineContent);

    void text(std::string_view text) { escape(out_, text); }
    void comment(int depth, std::string_view text, bool inlineContent);
    void cdata(int depth, std::string_view text, bool inlineContent);

    // Writes any node of the document tree (used by XMLDocument).
    void node(const XMLNode& node, int depth, bool inlineContent);

    static void escape(std::string& out, std::string_view text);

private:
    struct AttributeView {
        std::string_view name;
        std::string_view value;
    };
    void indent(int depth) { out_.append(size_t(depth) * size_t(indentWidth_), ' '); }

    std::string& out_;
    int indentWidth_;
    int maxLineWidth_;
    int depth_ = 0;
    bool inlineTag_ = false;
    std::string_view tag_;
    std::vector<AttributeView> attributes_;
};

}  // namespace orrin
