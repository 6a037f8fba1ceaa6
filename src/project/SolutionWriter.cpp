/*
 * Serializes a ProjectElement tree into project-file XML text. text() writes the doctype with one
 * XMLWriter, then a NodeWriter with its own XMLWriter on the same string walks the tree
 * recursively from depth 0. Imported subtrees below the top are written only as an empty "import"
 * element carrying their file name, macros and modify flag. Dynamic folders write only their
 * configuration children.
 */
#include "project/SolutionWriter.h"

#include "project/ProjectElement.h"
#include "project/ProjectSystem.h"
#include "xml/XMLWriter.h"

namespace orrin {
namespace {

// A folder counts as dynamic when it has a "path" property; node() then leaves out all of its
// children except configurations.
bool isDynamicFolder(const ProjectElement& node) {
    return node.type() == kFolderElement && node.hasProperty("path");
}

class NodeWriter {
public:
    explicit NodeWriter(std::string& out)
        : out_(out), writer_(out, SolutionWriter::kIndentWidth, SolutionWriter::kMaxLineWidth) {}

    // `top` is true only for the root given to text(). An imported root at the top is written in
    // full; an imported node anywhere below becomes a reference. Example: a solution that imports
    // B writes B's node as <import file_name=...> and nothing of B's children.
    void node(const ProjectElement& node, int depth, bool top) {
        if (node.imported() && !top) {
            importElement(node, depth);
            return;
        }
        const bool dynamic = isDynamicFolder(node);
        writer_.openTag(depth, node.tagName());
        for (const auto& p : node.properties()) {
            // An empty Name is dropped rather than written as Name="".
            if (p.name == "Name" && p.value.empty()) continue;
            // file_name is left out for folders and for an imported root written in full; import
            // references write it themselves in importElement.
            if (p.name == "file_name" && (node.type() == kFolderElement || (top && node.imported())))
                continue;
            writer_.addAttribute(p.name, p.value);
        }
        // Stops at the first child that will be written. For a dynamic folder with no
        // configuration children this stays false, so the element closes as empty.
        bool anyChild = false;
        for (ProjectElement* c = node.firstChildNode(); c && !anyChild; c = c->nextSiblingNode())
            anyChild = !dynamic || c->isConfiguration();
        if (!anyChild) {
            writer_.closeTag(XMLWriter::TagEnd::Empty);
            out() += '\n';
            return;
        }
        writer_.closeTag(XMLWriter::TagEnd::ChildLines);
        for (ProjectElement* c = node.firstChildNode(); c; c = c->nextSiblingNode())
            if (!dynamic || c->isConfiguration()) this->node(*c, depth + 1, false);
        writer_.endTag(depth, node.tagName(), false);
        out() += '\n';
    }

private:
    std::string& out() { return out_; }

    void importElement(const ProjectElement& root, int depth) {
        writer_.openTag(depth, "import");
        writer_.addAttribute("file_name", root.propertyValue("file_name"));
        // The import's macros are kept, or a save would lose them.
        if (!root.importMacros().empty()) writer_.addAttribute("macros", root.importMacros());
        if (!root.canModify()) writer_.addAttribute("can_modify_solution", "No");
        writer_.closeTag(XMLWriter::TagEnd::Empty);
        out() += '\n';
    }

    std::string& out_;
    XMLWriter writer_;
};

}  // namespace

// Reserves 64 KiB (1 << 16 = 65536 bytes) up front to cut reallocations while the text grows.
std::string SolutionWriter::text(const ProjectElement& root) {
    std::string out;
    out.reserve(1 << 16);
    // The doctype writer is a temporary; NodeWriter then appends to the same string after it.
    XMLWriter(out, kIndentWidth, kMaxLineWidth).doctype(ProjectSystem::kDoctype);
    NodeWriter(out).node(root, 0, true);
    return out;
}

}  // namespace orrin
