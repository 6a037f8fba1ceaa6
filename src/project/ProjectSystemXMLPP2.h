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
    // Problems do not stop processing: each offending directive yields
    // nothing, and the problems are handed back for the caller to report.
    // Throws TemplateLimitError when processing stopped at a limit.
    static std::vector<Message> processImport(XMLDocument& document, const MacroMap& definitions,
                                              const std::string& filePath, const MacroTable* macroTable);
};

}  // namespace orrin
