/*
 * Reads property groups from XML, where each "group" element becomes an enumeration property and
 * each of its "groupEntry" children becomes one value carrying property settings and files. load
 * parses a file and hands its root to groupsIn, which collects every group element. A
 * PropertyValueGroupValue pairs a group with one chosen value and looks up the matching Entry on
 * each call. apply writes that Entry into a project tree, and description renders it as HTML. The
 * value keeps a reference to its group, so the group must outlive it.
 */
#include "project/PropertyGroups.h"

#include "base/HtmlEscape.h"
#include "project/ProjectElement.h"
#include "xml/XMLDocument.h"
#include "xml/XMLWriter.h"

namespace orrin {
namespace {

// An absent attribute and an empty one both give an empty string.
std::string attribute(const XMLElement& e, const char* name) {
    const XMLValue* v = e.attributeValue(name);
    return v ? v->str() : std::string();
}

std::string html(const std::string& text) {
    return htmlEscaped(text, {.quote = false});
}

// Walks up from the node to the nearest project element. If there is none, the node itself is
// used, so files then land directly under it.
ProjectElement& projectOrSelf(ProjectElement& node) {
    for (ProjectElement* n = &node; n; n = n->parentNode())
        if (n->type() == kProjectElement) return *n;
    return node;
}

// Only direct children are searched, and the first match wins.
ProjectElement* childNamed(ProjectElement& parent, int type, const std::string& displayName) {
    for (ProjectElement* c = parent.firstChildNode(); c; c = c->nextSiblingNode())
        if (c->type() == type && c->displayName() == displayName) return c;
    return nullptr;
}

}  // namespace

// Attribute mapping: "name" becomes the name, "group" both group and category, "short" the display
// name, "long" the help text and "default" the default value. The type is always enumeration.
PropertyValueGroupClass::PropertyValueGroupClass(const XMLElement& group)
    : PropertyClass(attribute(group, "name"), kEnumerationProperty, attribute(group, "group"),
                    attribute(group, "group"), attribute(group, "short"), attribute(group, "long"),
                    attribute(group, "default")),
      page_(attribute(group, "page")) {
    std::vector<std::string> values;
    for (XMLElement* e = group.firstChildElement(); e; e = e->nextSiblingElement()) {
        // Other child tags of the group are ignored.
        if (e->tagName() != "groupEntry") continue;
        Entry entry;
        entry.value = attribute(*e, "name");
        // For example, name "Debug" with family "ARM" becomes "Debug~~ARM". That combined string
        // is both the enumeration value and the key that entry() matches.
        if (e->hasAttribute("family")) entry.value += "~~" + attribute(*e, "family");
        for (XMLElement* s = e->firstChildElement(); s; s = s->nextSiblingElement()) {
            // Only "property" and "file" children are read. Any other tag inside an entry is
            // skipped.
            if (s->tagName() == "property")
                entry.properties.push_back(
                    {attribute(*s, "name"), attribute(*s, "value"), attribute(*s, "configuration")});
            else if (s->tagName() == "file")
                entry.files.push_back(
                    {attribute(*s, "file_name"), attribute(*s, "name"), attribute(*s, "folder")});
        }
        // The enumeration values keep the order of the entries. Duplicate values are kept, but
        // entry() only ever finds the first.
        values.push_back(entry.value);
        entries_.push_back(std::move(entry));
    }
    // Replaces the empty list given to the base constructor, so enumerationValues returns these
    // values.
    setEnumeration(std::move(values));
}

// Exact string match, scanned in document order.
const PropertyValueGroupClass::Entry* PropertyValueGroupClass::entry(std::string_view value) const {
    for (const auto& e : entries_)
        if (e.value == value) return &e;
    return nullptr;
}

// A document without a root element yields no groups.
std::vector<std::unique_ptr<PropertyValueGroupClass>> PropertyValueGroupClass::load(const std::string& path) {
    XMLDocument document;
    document.load(path);
    if (!document.root()) return {};
    return groupsIn(*document.root());
}

// Depth-first walk using an explicit stack. Children are pushed in reverse so they pop in document
// order. A "group" element's descendants are not searched, so groups nested inside groups are
// skipped. The root may itself be a group.
std::vector<std::unique_ptr<PropertyValueGroupClass>> PropertyValueGroupClass::groupsIn(
    const XMLElement& root) {
    std::vector<std::unique_ptr<PropertyValueGroupClass>> groups;
    std::vector<const XMLElement*> pending{&root};
    while (!pending.empty()) {
        const XMLElement* e = pending.back();
        pending.pop_back();
        if (e->tagName() == "group") {
            groups.push_back(std::make_unique<PropertyValueGroupClass>(*e));
            continue;
        }
        std::vector<const XMLElement*> children;
        for (XMLElement* c = e->firstChildElement(); c; c = c->nextSiblingElement()) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return groups;
}

PropertyValueGroupValue::PropertyValueGroupValue(const PropertyValueGroupClass& group, std::string value)
    : group_(group), value_(std::move(value)) {}

// The lookup runs on every call and is never cached, so apply and description each throw on an
// unknown value.
const PropertyValueGroupClass::Entry& PropertyValueGroupValue::entry() const {
    const auto* e = group_.entry(value_);
    if (!e) throw HException("\"" + value_ + "\" is not a value of " + group_.name());
    return *e;
}

// Property settings go to the given node. An empty configuration means "Common".
void PropertyValueGroupValue::apply(ProjectElement& node) const {
    const auto& chosen = entry();
    for (const auto& p : chosen.properties)
        node.setPropertyInConfiguration(p.configuration.empty() ? "Common" : p.configuration, p.name,
                                        p.value);
    // Files go to the enclosing project, not to the node.
    ProjectElement& project = projectOrSelf(node);
    for (const auto& f : chosen.files) {
        ProjectElement* parent = &project;
        // The folder is matched by display name among the project's direct children only. A new
        // folder gets the folder string as its Name.
        if (!f.folder.empty()) {
            parent = childNamed(project, kFolderElement, f.folder);
            if (!parent) {
                auto folder = std::make_unique<ProjectElement>(kFolderElement);
                folder->setProperty("Name", f.folder);
                parent = project.addChild(std::move(folder));
            }
        }
        // A file counts as present when the chosen parent already has a file child with the same
        // file_name. This means applying the same value twice adds no duplicates. A same-named
        // file elsewhere in the project does not count.
        bool present = false;
        for (ProjectElement* c = parent->firstChildNode(); c && !present; c = c->nextSiblingNode())
            present = c->type() == kFileElement && c->propertyValue("file_name") == f.fileName;
        if (present) continue;
        auto file = std::make_unique<ProjectElement>(kFileElement);
        file->setProperty("file_name", f.fileName);
        // An empty name leaves the Name property unset.
        if (!f.name.empty()) file->setProperty("Name", f.name);
        parent->addChild(std::move(file));
    }
}

// For example, property "Opt" with value "2" and no configuration gives "<ul><li><b>Opt</b> = 2
// (Common)</li></ul>". Files are not listed, and an entry without properties gives "<ul></ul>".
std::string PropertyValueGroupValue::description() const {
    const auto& chosen = entry();
    std::string out = "<ul>";
    for (const auto& p : chosen.properties)
        out += "<li><b>" + html(p.name) + "</b> = " + html(p.value) + " (" +
               html(p.configuration.empty() ? "Common" : p.configuration) + ")</li>";
    return out + "</ul>";
}

}  // namespace orrin
