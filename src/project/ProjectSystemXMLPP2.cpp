#include "project/ProjectSystemXMLPP2.h"

#include "project/ProjectElement.h"

namespace orrin {

std::unique_ptr<XMLElement> ProjectSystemXMLPP2::createElement(std::string tagName) const {
    return std::make_unique<ProjectElement>(std::move(tagName));
}

std::unique_ptr<XMLElement> ProjectSystemXMLPP2::createElementIn(XMLArena& arena, XMLName tagName) const {
    auto node = makeInArena<ProjectElement>(arena, std::move(tagName));
    node->setBeingLoaded(true);
    return node;
}

void ProjectSystemXMLPP2::processImport(XMLDocument& document, const MacroMap& definitions,
                                        const std::string& filePath, const MacroTable* macroTable) {
    ProjectSystemXMLPP2 processor(macroTable);
    processor.processDocument(document, filePath, definitions, true);
    if (!processor.hasErrors()) return;
    std::string text;
    for (const auto& message : processor.messages()) {
        if (message.severity != Severity::Error) continue;
        if (!text.empty()) text += "\n";
        text += message.text;
    }
    document.error(text);
}

}  // namespace orrin
