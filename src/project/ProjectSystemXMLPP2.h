// The template preprocessor for project-model files: the elements it creates
// are project nodes, and it runs over imported solution files that were
// given macros.
#pragma once

#include "project/XMLPP2.h"

namespace orrin {

class ProjectSystemXMLPP2 : public XMLPP2 {
public:
    explicit ProjectSystemXMLPP2(const MacroTable* macroTable = nullptr) : XMLPP2(macroTable) {}

    std::unique_ptr<XMLElement> createElement(std::string tagName) const override;
    std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const override;

    // Processes an imported file's document with attribute expansion on.
    // Problems do not stop processing; when there were any, they are then
    // reported together through the document's error operation (which
    // throws), so that a half-resolved template is never loaded.
    static void processImport(XMLDocument& document, const MacroMap& definitions, const std::string& filePath,
                              const MacroTable* macroTable);
};

}  // namespace orrin
