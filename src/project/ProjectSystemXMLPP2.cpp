/*
 * Makes the template preprocessor build project nodes instead of plain XML elements, and gives one
 * call for preprocessing an imported solution's document. processImport runs a fresh processor
 * with attribute expansion on, turns a stop at a limit into a thrown TemplateLimitError, and
 * otherwise hands the collected messages back to the caller.
 */
#include "project/ProjectSystemXMLPP2.h"

#include "project/ProjectElement.h"

namespace orrin {

std::unique_ptr<XMLElement> ProjectSystemXMLPP2::createElement(std::string tagName) const {
    return std::make_unique<ProjectElement>(std::move(tagName));
}

std::unique_ptr<XMLElement> ProjectSystemXMLPP2::createElementIn(XMLArena& arena, XMLName tagName) const {
    auto node = makeInArena<ProjectElement>(arena, std::move(tagName));
    // Nodes made in an arena start flagged as being loaded; the heap-built nodes of createElement
    // leave that flag unset.
    node->setBeingLoaded(true);
    return node;
}

std::vector<XMLPP2::Message> ProjectSystemXMLPP2::processImport(XMLDocument& document,
                                                                const MacroMap& definitions,
                                                                const std::string& filePath,
                                                                const MacroTable* macroTable) {
    ProjectSystemXMLPP2 processor(macroTable);
    processor.processDocument(document, filePath, definitions, true);
    if (processor.stoppedAtLimit()) throw TemplateLimitError(processor.limitMessage());
    return processor.messages();
}

}  // namespace orrin
