/*
 * Serialises an XML tree into a caller-owned string, appending as it goes. A start tag is built
 * over three calls (openTag, addAttribute, closeTag) that share the depth, tag name and attribute
 * views held in members, so the strings behind those views must outlive the closeTag call. node
 * walks the tree recursively and decides, per element, whether its children go on separate
 * indented lines or stay inline on the start tag's line. It sets inlineTag_ around each start tag
 * so that closeTag neither indents nor wraps inline tags.
 */
#include "xml/XMLWriter.h"

#include "base/HtmlEscape.h"
#include "xml/XMLElement.h"
#include "xml/XMLText.h"

namespace orrin {

void XMLWriter::declaration(const std::string* version, const std::string* encoding) {
    // With neither pseudo-attribute there is nothing to write, so no declaration is emitted at
    // all.
    if (!version && !encoding) return;
    out_ += "<?xml";
    if (version) {
        out_ += " version=\"";
        escape(out_, *version);
        out_ += '"';
    }
    if (encoding) {
        out_ += " encoding=\"";
        escape(out_, *encoding);
        out_ += '"';
    }
    out_ += "?>\n";
}

void XMLWriter::doctype(std::string_view name) {
    out_ += "<!DOCTYPE ";
    out_ += name;
    out_ += ">\n";
}

void XMLWriter::openTag(int depth, std::string_view tag) {
    // Only records the tag; nothing is written until closeTag, and attributes left over from an
    // earlier unclosed tag are dropped here.
    depth_ = depth;
    tag_ = tag;
    attributes_.clear();
}

void XMLWriter::closeTag(TagEnd end) {
    // A tag inside inline content gets no indent and is never wrapped, so
    // that no layout whitespace enters the text around it.
    if (!inlineTag_) indent(depth_);
    out_ += '<';
    out_ += tag_;
    bool wrap = false;
    if (maxLineWidth_ > 0 && attributes_.size() > 1 && !inlineTag_) {
        // Estimates the one-line width from unescaped lengths: '<' plus each ' name="value"' (4
        // extra characters). Example: depth 2, indent 2, tag "rect", x="10", width="200" gives
        // 4+4+1 + 7 + 12 = 28, so a limit of 27 wraps.
        size_t width = size_t(depth_) * size_t(indentWidth_) + tag_.size() + 1;
        for (const auto& a : attributes_) width += a.name.size() + a.value.size() + 4;
        wrap = width > size_t(maxLineWidth_);
    }
    for (const auto& a : attributes_) {
        if (wrap) {
            out_ += '\n';
            indent(depth_ + 1);
        } else {
            out_ += ' ';
        }
        out_ += a.name;
        out_ += "=\"";
        escape(out_, a.value);
        out_ += '"';
    }
    switch (end) {
        case TagEnd::Empty:
            // The space before the slash appears only after attributes, giving <br/> but <a x="1"
            // />.
            out_ += attributes_.empty() ? "/>" : " />";
            break;
        case TagEnd::ChildLines:
            out_ += ">\n";
            break;
        case TagEnd::Inline:
            out_ += '>';
            break;
    }
    attributes_.clear();
}

void XMLWriter::endTag(int depth, std::string_view tag, bool inlineContent) {
    if (!inlineContent) indent(depth);
    out_ += "</";
    out_ += tag;
    out_ += '>';
}

void XMLWriter::comment(int depth, std::string_view text, bool inlineContent) {
    if (!inlineContent) indent(depth);
    out_ += "<!--";
    out_ += text;
    out_ += "-->";
    if (!inlineContent) out_ += '\n';
}

void XMLWriter::cdata(int depth, std::string_view text, bool inlineContent) {
    if (!inlineContent) indent(depth);
    out_ += "<![CDATA[";
    // A "]]>" inside the text is split across two sections so that it
    // reads back unchanged.
    size_t start = 0;
    // Each "]]>" found is cut after its "]]", so "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>;
    // start then points at the '>' so the next search begins past the split.
    for (size_t at; (at = text.find("]]>", start)) != std::string_view::npos; start = at + 2) {
        out_ += text.substr(start, at + 2 - start);
        out_ += "]]><![CDATA[";
    }
    out_ += text.substr(start);
    out_ += "]]>";
    if (!inlineContent) out_ += '\n';
}

void XMLWriter::node(const XMLNode& n, int depth, bool inlineContent) {
    switch (n.kind()) {
        case XMLNodeKind::Data:
            // Data is escaped in place with no indent or newline; the parent element has already
            // chosen the surrounding layout.
            text(static_cast<const XMLTextNode&>(n).text());
            return;
        case XMLNodeKind::Comment:
            comment(depth, static_cast<const XMLTextNode&>(n).text(), inlineContent);
            return;
        case XMLNodeKind::CDATASection:
            cdata(depth, static_cast<const XMLTextNode&>(n).text(), inlineContent);
            return;
        case XMLNodeKind::Element:
            break;
    }
    const auto& element = static_cast<const XMLElement&>(n);
    openTag(depth, element.tagName());
    inlineTag_ = inlineContent;
    for (const auto& a : element.attributes()) addAttribute(a.name, a.value);
    if (!element.hasChildren()) {
        closeTag(TagEnd::Empty);
        // Reset before returning so that a later direct closeTag call indents normally.
        inlineTag_ = false;
        if (!inlineContent) out_ += '\n';
        return;
    }
    // Character data keeps the whole content on one line, so that no
    // layout whitespace is added to the text when it is read back.
    bool childrenInline = inlineContent;
    // One Data child makes every child inline; the loop stops at the first one and does not run at
    // all when the element is already inline.
    for (XMLNode* c = element.firstChild(); c && !childrenInline; c = c->nextSibling())
        childrenInline = c->kind() == XMLNodeKind::Data;
    closeTag(childrenInline ? TagEnd::Inline : TagEnd::ChildLines);
    inlineTag_ = false;
    for (XMLNode* c = element.firstChild(); c; c = c->nextSibling()) node(*c, depth + 1, childrenInline);
    endTag(depth, element.tagName(), childrenInline);
    if (!inlineContent) out_ += '\n';
}

void XMLWriter::escape(std::string& out, std::string_view text) {
    // Quotes are escaped too, because the same routine writes attribute values between double
    // quotes.
    appendHtmlEscaped(out, text, {.quote = true, .nonPrintableBytes = true});
}

}  // namespace orrin
