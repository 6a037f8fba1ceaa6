/*
 * Loads a solution file into a tree of `ProjectElement` nodes. `load` locates and reads the file,
 * rejects a path already in `loadedPaths_`, parses it with a factory that makes project nodes, and
 * may run the import preprocessor on imported files. It then checks the doctype and nesting depth,
 * records the path, runs the load commands and records the templates file. `buildChildren` walks
 * the tree, replacing each import element with a recursively loaded solution and registering
 * template nodes and dynamic folders. Depth is counted across imports through `rootDepth`, and the
 * modified flags are cleared so a freshly loaded tree is unchanged.
 */
#include "project/SolutionLoader.h"

#include "base/FileUtil.h"
#include "base/Process.h"
#include "project/ProjectSystem.h"
#include "project/XMLPP2.h"
#include "xml/XMLDocument.h"

#include <vector>

namespace orrin {
namespace {

// Elements parsed into the arena are marked as being loaded. `load` clears that mark on the root
// once parsing is done.
class ProjectElementFactory : public XMLElementFactory {
public:
    std::unique_ptr<XMLElement> createElement(std::string tagName) const override {
        return std::make_unique<ProjectElement>(std::move(tagName));
    }
    std::unique_ptr<XMLElement> createElementIn(XMLArena& arena, XMLName tagName) const override {
        auto node = makeInArena<ProjectElement>(arena, std::move(tagName));
        node->setBeingLoaded(true);
        return node;
    }
};

// An all-whitespace or empty input gives an empty string, and "  ls \n" gives "ls".
std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Empty parts are kept: "a;;b" gives "a", "", "b", and an empty text gives one empty part. Callers
// filter them out.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.emplace_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + separator.size();
    }
    return parts;
}

// Turns an element made by someone else (a preprocessor) into a node.
std::unique_ptr<ProjectElement> convert(XMLElement& element) {
    // Attributes become the node's own properties, and the children are moved over, leaving
    // `element` empty.
    auto node = std::make_unique<ProjectElement>(element.tagName());
    for (auto& a : element.takeAttributes()) node->setProperty(a.name, a.value);
    while (XMLNode* child = element.firstChild()) node->appendChild(element.removeChild(child));
    return node;
}

}  // namespace

// A relative path is joined to the working directory, or to "/" when that cannot be read. Then "."
// and empty segments are dropped and ".." removes the previous segment. With working directory /w,
// "a/./b/../c" gives "/w/a/c", and ".." at the root stays at "/".
std::string absolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> buffer(4096);
        std::string cwd = ::getcwd(buffer.data(), buffer.size()) ? buffer.data() : "/";
        full = cwd + "/" + full;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    size_t start = 0;
    // The `<=` makes the segment after the last "/" get handled. When `start` equals the size, the
    // part is empty and skipped.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (auto part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? "/" : result;
}

void SolutionLoader::report(const std::string& text) {
    if (progress_) progress_->progress(text);
}

// Macro errors are turned into load errors that name the file being loaded.
std::string SolutionLoader::expand(const std::string& text, const FileContext& file) const {
    try {
        return system_.macros().expand(text, file.macros);
    } catch (const MacroExpansionError& e) {
        throw SolutionLoadError(file.fileName + ": " + e.what());
    }
}

std::string SolutionLoader::locate(const std::string& fileName, const std::string& baseDirectory) {
    // A relative name is looked for beside the file that names it first, so
    // that a same-named file in the working directory cannot stand in for it.
    const bool relative = !fileName.empty() && fileName[0] != '/';
    if (relative && !baseDirectory.empty()) {
        std::string beside = joinPath(baseDirectory, fileName);
        if (fileExists(beside)) return beside;
    }
    // Next the name is tried as given, relative to the working directory or absolute.
    if (fileExists(fileName)) return fileName;
    // The handler is the last resort, and its answer is used only if that file exists.
    if (auto* handler = system_.fileNotFoundHandler()) {
        std::string other = handler->locate(fileName);
        if (!other.empty() && fileExists(other)) return other;
    }
    throw SolutionLoadError(fileName + " does not exist");
}

void SolutionLoader::failTooDeep(const FileContext& file) {
    throw SolutionLoadError(file.fileName + ": elements nested more than " + std::to_string(kMaxTreeDepth) +
                            " levels deep, counting the solutions that import it");
}

std::unique_ptr<ProjectElement> SolutionLoader::load(const std::string& fileName,
                                                     const std::string& baseDirectory,
                                                     const MacroMap* importMacros, int rootDepth) {
    const std::string path = locate(fileName, baseDirectory);
    ByteBuffer bytes;
    if (!tryReadFile(path, bytes)) throw SolutionLoadError(fileName + " cannot access");
    report("Loading solution " + fileNameOf(path));

    FileContext file{fileName, absolutePath(path), importMacros, rootDepth};
    // Paths are compared in absolute, normalised form, so "a/../s.xml" and "s.xml" count as the
    // same file.
    for (const auto& loaded : system_.loadedPaths_)
        if (loaded == file.absolutePath)
            throw SolutionLoadError(file.absolutePath + " solution already loaded");

    XMLDocument document;
    ProjectElementFactory factory;
    bool preprocessed = false;
    try {
        // The document keeps the buffer: attribute values are read in place.
        document.parse(std::move(bytes), &factory);
        // Only imports, which carry `importMacros`, are preprocessed. Import macros override
        // global ones of the same name.
        if (importMacros && system_.importPreprocessor()) {
            preprocessed = true;
            MacroMap definitions;
            for (const auto& [name, value] : system_.macros().globalMacros()) definitions[name] = value;
            for (const auto& [name, value] : *importMacros) definitions[name] = value;
            system_.importPreprocessor()(document, definitions, file.absolutePath);
        }
    } catch (const TemplateLimitError& e) {
        throw SolutionLoadError(fileName + ": " + e.what());
    } catch (const XMLException& e) {
        throw SolutionLoadError(fileName + " is a malformed solution file (bad XML)", e.what());
    } catch (const MacroExpansionError& e) {
        throw SolutionLoadError(fileName + ": " + e.what());
    }
    // Both a matching doctype and a root element are required.
    if (document.doctypeName() != std::string(ProjectSystem::kDoctype) || !document.root())
        throw SolutionLoadError(fileName + " not a solution file");
    // A preprocessed tree is measured as it is built.
    if (!preprocessed && rootDepth + document.depthRead() - 1 > kMaxTreeDepth) failTooDeep(file);
    // Recorded only after the checks above pass, so a file rejected by them can be retried.
    system_.loadedPaths_.push_back(file.absolutePath);

    std::unique_ptr<XMLElement> documentRoot = document.takeRoot();
    std::unique_ptr<ProjectElement> root;
    // Nodes made by the factory are reused as they are. A root replaced by the preprocessor is
    // converted.
    if (ProjectElement::from(documentRoot.get()))
        root.reset(static_cast<ProjectElement*>(documentRoot.release()));
    else
        root = convert(*documentRoot);

    root->setBeingLoaded(false);

    // Load commands run before the templates file is resolved and before imports below are loaded.
    runLoadCommands(*root, file);
    applyTemplatesFile(*root, file);
    // The walk over the tree has nothing to do in a plain file without
    // imports, templates, dynamic folders or character data: the reader's
    // nodes are already unmodified.
    const bool plainTree = !preprocessed && !document.characterDataWasRead() &&
                           !document.nameWasRead("import") && !document.nameWasRead("template_name") &&
                           !document.nameWasRead("path");
    // Every import, template node and dynamic folder is found in this walk, so a tree that skips
    // it must contain none of them.
    if (!plainTree) buildChildren(*root, file, rootDepth);

    root->setFileLocation(file.absolutePath, fileModificationTime(path));
    // Older files are upgraded to version 2 in memory.
    if (root->propertyValue("version") != "2") root->setProperty("version", "2");
    // An upgraded file does not count as changed; buildChildren has already
    // cleared every node below the root.
    root->setModified(false);
    return root;
}

void SolutionLoader::runLoadCommands(const ProjectElement& root, const FileContext& file) {
    // Nothing runs when the expanded command is empty.
    const std::string commandText = expand(std::string(root.propertyValue("load_command")), file);
    if (commandText.empty()) return;
    if (!system_.runLoadCommands()) {
        system_.reportLoadWarning(file.absolutePath + ": load commands not run: " + commandText);
        return;
    }
    report("Executing load commands");
    ProcessOptions options;
    options.workingDirectory = directoryOf(file.absolutePath);
    options.output = ProcessOptions::Output::CaptureMerged;
    const std::string environment = expand(std::string(root.propertyValue("load_command_environment")), file);
    // Only entries with an "=" that does not start the entry are passed on, so "X=1;;=y;junk" adds
    // just "X=1".
    for (const auto& entry : splitAt(environment, ";"))
        if (entry.find('=') != std::string::npos && entry[0] != '=')
            options.extraEnvironment.push_back(entry);

    // Commands are split at the text "&&" without regard to quotes. Each runs in turn in the
    // solution's directory, with stdout and stderr merged.
    for (const auto& part : splitAt(commandText, "&&")) {
        std::string command = trim(part);
        options.arguments = splitCommandWords(command);
        if (options.arguments.empty()) continue;
        std::string output;
        int status;
        try {
            status = Process::run(options, &output);
        } catch (const ProcessStartError& e) {
            // A missing program gives a short message, and other start failures add the system's
            // detail.
            if (e.error() == ENOENT)
                throw SolutionLoadError("solution load command \"" + command + "\" not found");
            throw SolutionLoadError("solution load command \"" + command + "\" not found", e.what());
        }
        if (progress_ && !output.empty()) progress_->loadCommandOutput(output);
        // The first non-zero status stops the remaining commands and fails the load, carrying the
        // captured output.
        if (status != 0)
            throw SolutionLoadError(
                "solution load command failed (" + std::to_string(status) + ") " + command, output);
    }
}

void SolutionLoader::applyTemplatesFile(const ProjectElement& root, const FileContext& file) {
    std::string templates = expand(std::string(root.propertyValue("templates_file")), file);
    if (templates.empty()) return;
    // Existence is checked beside the solution, but the stored name is the expanded text itself
    // unless the handler supplies another.
    std::string existing = joinPath(directoryOf(file.absolutePath), templates);
    if (!fileExists(existing)) {
        if (auto* handler = system_.templateNotFoundHandler()) {
            std::string other = handler->locate(templates);
            if (!other.empty()) templates = other;
        }
    }
    system_.templatesFile_ = templates;
}

std::unique_ptr<ProjectElement> SolutionLoader::loadImport(const XMLElement& import, const FileContext& file,
                                                           int depth) {
    const XMLValue* written = import.attributeValue("file_name");
    const std::string nameAsWritten = written ? written->str() : std::string();
    const XMLValue* macrosText = import.attributeValue("macros");
    MacroMap macros;
    // Macros are expanded in the importing file's context before being parsed into definitions.
    if (macrosText) parseMacroDefinitions(expand(*macrosText, file), macros);

    // A missing `macros` attribute passes null, which also skips the import preprocessor for that
    // file.
    auto root = load(expand(nameAsWritten, file), directoryOf(file.absolutePath),
                     macrosText ? &macros : nullptr, depth);
    root->setImported(true);
    // The unexpanded name is kept, not the located path.
    root->setProperty("file_name", nameAsWritten);
    const XMLValue* canModify = import.attributeValue("can_modify_solution");
    // Only the exact value "No" forbids modification. A missing attribute or any other value
    // allows it.
    root->setCanModify(!(canModify && *canModify == "No"));
    if (macrosText) root->setImportMacros(*macrosText);
    return root;
}

// Also clears the modified flag of every node it builds (a loaded tree is
// unchanged), saving a second walk over the tree.
void SolutionLoader::buildChildren(ProjectElement& node, const FileContext& file, int depth) {
    XMLNode* child = node.firstChild();
    while (child) {
        // The sibling is saved first, because the child may be removed or replaced below.
        XMLNode* next = child->nextSibling();
        XMLElement* element = child->asElement();
        // Only elements count toward the depth limit. Text and comments are removed whatever their
        // depth.
        if (element && depth + 1 > kMaxTreeDepth) failTooDeep(file);
        if (!element) {
            node.removeChild(child);  // text and comments have no place in the tree
        } else if (element->tagName() == "import") {
            // The imported file starts at this child's depth, so its nesting adds to the importing
            // file's.
            auto root = loadImport(*element, file, depth + 1);
            root->setModified(false);
            system_.importedRoots_.push_back(root.get());
            node.replaceChild(element, std::move(root));
        } else {
            ProjectElement* p = ProjectElement::from(element);
            if (!p) {
                auto converted = convert(*element);
                p = converted.get();
                node.replaceChild(element, std::move(converted));
            }
            // A node with `template_name` is registered only as a template, even if it is also a
            // folder with `path`.
            if (p->hasProperty("template_name"))
                system_.templateNodes_.push_back(p);
            else if (p->type() == kFolderElement && p->hasProperty("path"))
                system_.dynamicFolders_.push_back(p);
            buildChildren(*p, file, depth + 1);
            // Recursing first means a node's flag is cleared after all its descendants are built.
            p->setModified(false);
        }
        child = next;
    }
}

}  // namespace orrin
