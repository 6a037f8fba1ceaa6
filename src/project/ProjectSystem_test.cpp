/*
 * Tests for loading solution files, saving them and the project node itself, run against real
 * files on disk. TempDir gives each test a scratch directory, and solution() wraps a body in the
 * doctype and a root named S. loadError turns a failed load into its message, or "" on success,
 * and child finds a non-configuration child by its display name. Some tests load the shared
 * fixtures app.xml and lib.xml. Others write small files and compare error texts, counts of
 * template nodes and dynamic folders, modified flags and saved text.
 */
#include "project/ProjectSystem.h"
#include "project/PropertyGroups.h"
#include "project/SolutionLoader.h"
#include "project/SolutionWriter.h"

#include "base/FileUtil.h"
#include "xml/XMLArena.h"
#include "xml/XMLDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace orrin;
namespace fs = std::filesystem;

namespace {

// A scratch directory for one test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX of the buffer in place, so the pattern string must be
    // writable, and data() of a non-const string is.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orrin-project-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // remove_all also removes the subdirectories that write() created.
    ~TempDir() { fs::remove_all(path_); }
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Missing parent directories are created first, so names such as "sub/top.xml" or
    // "app/groups.xml" can be written directly; the full path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name)) << text;
        return path(name);
    }
    const std::string& dir() const { return path_; }

private:
    std::string path_;
};

// rootAttributes is appended right after Name="S", so it must start with a space: " version=\"2\""
// gives <solution Name="S" version="2">.
std::string solution(const std::string& body, const std::string& rootAttributes = "") {
    return "<!DOCTYPE Orrin_Project_File>\n<solution Name=\"S\"" + rootAttributes + ">\n" + body +
           "</solution>\n";
}

// Records, in order, each progress line, the combined load-command output and each warning, so
// tests can compare them as a whole.
struct Progress : ProjectLoadProgressInterface {
    std::vector<std::string> texts;
    std::string output;
    void progress(const std::string& text) override { texts.push_back(text); }
    void loadCommandOutput(const std::string& text) override { output += text; }
    std::vector<std::string> warnings;
    void warning(const std::string& text) override { warnings.push_back(text); }
};

// On success the tree stays loaded in `system`, so loading the same file again through it later
// reports "solution already loaded".
std::string loadError(ProjectSystem& system, const std::string& path, const std::string& base = {}) {
    try {
        system.loadSolution(path, base);
    } catch (const SolutionLoadError& e) {
        return e.what();
    }
    return "";
}

// Looks only at direct children and skips configuration children. Null when no child has that
// display name, which lets calls be nested and checked once.
ProjectElement* child(ProjectElement* node, const std::string& displayName) {
    for (ProjectElement* c = node->firstChildNode(); c; c = c->nextSiblingNode())
        if (!c->isConfiguration() && c->displayName() == displayName) return c;
    return nullptr;
}

// The directory that holds the shared fixtures app.xml and lib.xml.
const std::string kTestdata = ORRIN_TESTDATA;

}  // namespace

TEST(SolutionLoad, BuildsTheTreeWithImportsListsAndEnvironment) {
    ProjectSystem system(ProjectSystem::standardProjectTypes());
    system.macros().setGlobalMacro("LibDir", "libs");
    system.macros().setGlobalMacro("TemplatesDir", "/t");
    system.macros().setGlobalMacro("Flavour", "small");
    MacroMap seenDefinitions;
    int preprocessed = 0;
    // The two-argument form is wrapped into a full ImportPreprocessor. It counts the runs, keeps
    // the definitions it was given and marks the document's root, so the test can see that the
    // preprocessed document became the Lib node.
    system.setImportPreprocessor([&](XMLDocument& doc, const MacroMap& definitions) {
        ++preprocessed;
        seenDefinitions = definitions;
        doc.root()->setAttribute("preprocessed", "yes");
    });
    ::unsetenv("ORRIN_TEST_ENV_A");
    Progress progress;

    ProjectElement* root = system.loadSolution("app.xml", kTestdata, &progress);
    // One progress line per file, the importing solution before the file it imports.
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"Loading solution app.xml", "Loading solution lib.xml"}));
    EXPECT_EQ(root->type(), kSolutionElement);
    EXPECT_EQ(root->filePath(), absolutePath(kTestdata + "/app.xml"));
    EXPECT_EQ(root->fileTime(), fileModificationTime(kTestdata + "/app.xml"));
    EXPECT_EQ(root->propertyValue("version"), "2");
    EXPECT_FALSE(root->subtreeModified());
    // With TemplatesDir set to /t, the templates file comes out as /t/templates.xml.
    EXPECT_EQ(system.templatesFile(), "/t/templates.xml");
    // The solution's environment is an overlay for the programs it runs;
    // the process's own environment stays as it was.
    EXPECT_EQ(system.environmentOverlay(*root),
              (std::vector<std::string>{"ORRIN_TEST_ENV_A=1", "ORRIN_TEST_ENV_B=x=y"}));
    EXPECT_EQ(std::getenv("ORRIN_TEST_ENV_A"), nullptr);

    ASSERT_NE(root->configuration("Debug"), nullptr);
    EXPECT_EQ(*root->inheritedConfigurations("Debug"), std::vector<std::string>{"Base"});
    ProjectElement* app = child(root, "App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->type(), kProjectElement);
    ProjectElement* source = child(app, "Source");
    ASSERT_NE(source, nullptr);
    ProjectElement* mainC = child(source, "main.c");
    ASSERT_NE(mainC, nullptr);
    EXPECT_EQ(mainC->type(), kFileElement);
    EXPECT_EQ(mainC->configuration("Debug")->propertyValue("c_preprocessor_definitions"), "DEBUG");
    EXPECT_NE(child(source, "util.c"), nullptr);  // empty Name falls back to the file name
    ASSERT_EQ(system.dynamicFolders().size(), 1u);
    EXPECT_EQ(system.dynamicFolders()[0]->displayName(), "Generated");
    ASSERT_EQ(system.templateNodes().size(), 1u);
    EXPECT_EQ(system.templateNodes()[0]->displayName(), "Templated");

    ProjectElement* lib = child(root, "Lib");
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(lib->imported());
    EXPECT_FALSE(lib->canModify());
    // The import keeps its file_name and macros as written, with $(LibDir) and $(Flavour)
    // unexpanded. Only the definitions handed to the preprocessor are expanded.
    EXPECT_EQ(lib->propertyValue("file_name"), "$(LibDir)/lib.xml");
    EXPECT_EQ(lib->importMacros(), "Variant=$(Flavour);Other=a=b");
    EXPECT_EQ(lib->propertyValue("preprocessed"), "yes");
    EXPECT_EQ(preprocessed, 1);
    // The preprocessor gets the import's macros expanded (Variant=$(Flavour) becomes small), a
    // value holding '=' whole (Other is a=b), and the global macros as well.
    EXPECT_EQ(seenDefinitions["Variant"], "small");
    EXPECT_EQ(seenDefinitions["Other"], "a=b");
    EXPECT_EQ(seenDefinitions["Flavour"], "small");
    // Both app.xml and lib.xml are recorded as loaded.
    EXPECT_EQ(system.loadedSolutionPaths().size(), 2u);

    // Closing forgets both files, so the solution can be loaded again.
    system.closeSolution(root);
    // Closing the top-level root also drops the imported file's path and the dynamic folders found
    // during the load, so app.xml can be loaded again without an "already loaded" error.
    EXPECT_TRUE(system.loadedSolutionPaths().empty());
    EXPECT_TRUE(system.dynamicFolders().empty());
    EXPECT_NO_THROW(system.loadSolution(kTestdata + "/app.xml"));
}

TEST(SolutionLoad, UpgradesTheVersionWithoutAModifiedMark) {
    // A missing version, version 1 and version 2 all end as version 2, and none marks the tree
    // modified, so the upgrade alone does not make the solution look unsaved.
    for (const char* attributes : {"", " version=\"1\"", " version=\"2\""}) {
        TempDir dir;
        std::string path = dir.write("s.xml", solution("<project Name=\"P\" />\n", attributes));
        ProjectSystem system({});
        ProjectElement* root = system.loadSolution(path);
        EXPECT_EQ(root->propertyValue("version"), "2") << attributes;
        EXPECT_FALSE(root->subtreeModified()) << attributes;
    }
}

TEST(SolutionLoad, LoadedTreesAreUnmodifiedAndIndexTheirConfigurations) {
    // Plain files and files that need more work at load (character data,
    // templates, dynamic folders) end up the same.
    const std::string file =
        "<project Name=\"P\">\n<folder Name=\"F\">\n<file file_name=\"a.c\">\n"
        "<configuration Name=\"Debug\" x=\"1\" inherited_configurations=\"Base\" "
        "/>\n</file>\n</folder>\n</project>\n";
    // Each case appends one element to the project file and gives the expected numbers of template
    // nodes (a project with template_name) and dynamic folders (a folder with a path).
    struct Case {
        const char* extra;
        size_t templates, dynamicFolders;
    } cases[] = {
        {"", 0, 0},
        {"<!-- note -->\n", 0, 0},
        {"<project Name=\"T\" template_name=\"t\" />\n", 1, 0},
        {"<folder Name=\"D\" path=\"src\" />\n", 0, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ProjectSystem system({});
        ProjectElement* root =
            system.loadSolution(dir.write("s.xml", solution(file + c.extra, " version=\"2\"")));
        SCOPED_TRACE(c.extra);
        EXPECT_FALSE(root->subtreeModified());
        EXPECT_EQ(system.templateNodes().size(), c.templates);
        EXPECT_EQ(system.dynamicFolders().size(), c.dynamicFolders);
        ProjectElement* fileNode = child(child(child(root, "P"), "F"), "a.c");
        ASSERT_NE(fileNode, nullptr);
        ASSERT_TRUE(fileNode->hasConfigurations());
        EXPECT_EQ(fileNode->configuration("Debug")->propertyValue("x"), "1");
        EXPECT_EQ(*fileNode->inheritedConfigurations("Debug"), std::vector<std::string>{"Base"});
        // Setting a value in a configuration the file lacks creates a Release configuration child,
        // so a.c then has two of them, Debug and Release.
        fileNode->setPropertyInConfiguration("Release", "x", "2");
        EXPECT_EQ(fileNode->configurationChildren().size(), 2u);
        EXPECT_FALSE(fileNode->modified());  // configuration children do not count
        EXPECT_TRUE(fileNode->configuration("Release")->modified());
        // Adding an ordinary child does mark the parent, unlike the configuration added just
        // above.
        child(root, "P")->addChild(std::make_unique<ProjectElement>(kFileElement));
        EXPECT_TRUE(child(root, "P")->modified());
    }
}

// Files named relatively are reported by the name as given. The directory case and the
// already-loaded cases report full paths; ".//good.xml" is normalised to the same path as
// good.xml.
TEST(SolutionLoad, ReportsEveryFailure) {
    TempDir dir;
    dir.write("bad.xml", "<!DOCTYPE Orrin_Project_File>\n<solution><project></solution>\n");
    dir.write("other.xml", "<!DOCTYPE Something_Else>\n<solution/>\n");
    dir.write("nodoctype.xml", "<solution/>\n");
    dir.write("good.xml", solution(""));
    // a.xml and b.xml import each other, so loading a.xml reaches a.xml a second time and fails as
    // already loaded.
    dir.write("a.xml", solution("<import file_name=\"b.xml\" />\n"));
    dir.write("b.xml", solution("<import file_name=\"a.xml\" />\n"));
    dir.write("missingimport.xml", solution("<import file_name=\"nowhere.xml\" />\n"));
    // A directory named dir.xml exists but cannot be read as a file, which gives "cannot access"
    // rather than "does not exist".
    fs::create_directories(dir.path("dir.xml"));
    ProjectSystem system({});
    EXPECT_EQ(loadError(system, "nothing.xml", dir.dir()), "nothing.xml does not exist");
    EXPECT_EQ(loadError(system, dir.path("dir.xml")), dir.path("dir.xml") + " cannot access");
    EXPECT_EQ(loadError(system, "bad.xml", dir.dir()), "bad.xml is a malformed solution file (bad XML)");
    EXPECT_EQ(loadError(system, "other.xml", dir.dir()), "other.xml not a solution file");
    EXPECT_EQ(loadError(system, "nodoctype.xml", dir.dir()), "nodoctype.xml not a solution file");
    EXPECT_EQ(loadError(system, "missingimport.xml", dir.dir()), "nowhere.xml does not exist");
    EXPECT_EQ(loadError(system, "a.xml", dir.dir()), dir.path("a.xml") + " solution already loaded");
    EXPECT_TRUE(system.loadedSolutionPaths().empty());  // failed loads leave nothing behind
    EXPECT_EQ(loadError(system, "good.xml", dir.dir()), "");
    EXPECT_EQ(loadError(system, dir.path(".//good.xml")), dir.path("good.xml") + " solution already loaded");

    try {
        // what() gives the short summary, and detail() carries the parser's own reason with its
        // line number.
        system.loadSolution("bad.xml", dir.dir());
    } catch (const SolutionLoadError& e) {
        EXPECT_EQ(e.detail(), "tagName mismatch at line 2");
    }
}

// Each file may nest up to the reader's limit, but so may every file it
// imports at its innermost level: the depth of the whole tree is what walks
// over it recurse through, so that is what is limited.
TEST(SolutionLoad, ImportChainsCannotNestDeeperThanOneFileMay) {
    TempDir dir;
    // A file of `levels` nested folders whose innermost holds `inner`.
    auto nested = [](int levels, const std::string& inner) {
        std::string body;
        for (int i = 0; i < levels; ++i) body += "<folder Name=\"f\">";
        body += inner;
        for (int i = 0; i < levels; ++i) body += "</folder>";
        return solution(body);
    };
    // outer and inner are the numbers of folders nested in outer.xml and inner.xml; macros, when
    // set, is put on the import.
    struct Case {
        int outer, inner;
        const char* macros;  // an import with macros is preprocessed first
        bool loads;
    } cases[] = {
        {500, 497, nullptr, true},   // the import (and its root) at level 502, its project at 1,000
        {500, 498, nullptr, false},  // one more
        {600, 600, nullptr, false}, {600, 600, "X=1", false}, {10, 10, "X=1", true},
    };
    // Both files are rewritten in the same directory for each case, and each case uses a fresh
    // system so that no earlier load counts as already loaded.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer) + "+" + std::to_string(c.inner) + (c.macros ? " macros" : ""));
        const std::string attributes = c.macros ? std::string(" macros=\"") + c.macros + "\"" : "";
        dir.write("outer.xml", nested(c.outer, "<import file_name=\"inner.xml\"" + attributes + " />"));
        dir.write("inner.xml", nested(c.inner, "<project Name=\"Deep\" />"));
        ProjectSystem system({});
        const std::string error = loadError(system, "outer.xml", dir.dir());
        // The 600+600 cases show that the same limit holds whether or not the import is
        // preprocessed. The 10+10 case shows that a shallow preprocessed import still loads.
        if (c.loads)
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error,
                      "inner.xml: elements nested more than 1000 levels deep, counting the solutions "
                      "that import it");
    }
}

// Expanding the import's macros cannot grow without bound: the load fails
// with the reason instead of taking all memory.
TEST(SolutionLoad, AnImportWhoseTemplateRunsAwayFailsTheLoad) {
    TempDir dir;
    // m0 is 16 characters and each later macro doubles the one before. m20 is already 16 MiB, and
    // m40 would be 16 × 2^40 bytes, so expansion must hit the 16 MiB limit long before the project
    // name is built.
    std::string body = "<define name=\"m0\" value=\"0123456789abcdef\" />";
    for (int i = 1; i <= 40; ++i) {
        const std::string previous = "$(m" + std::to_string(i - 1) + ")";
        body += "<define name=\"m" + std::to_string(i) + "\" value=\"" + previous + previous + "\" />";
    }
    dir.write("bomb.xml", solution(body + "<project Name=\"$(m40)\" />"));
    // The macros attribute is what sends bomb.xml through the preprocessor, where its defines are
    // expanded.
    dir.write("top.xml", solution("<import file_name=\"bomb.xml\" macros=\"A=1\" />"));
    ProjectSystem system({});
    const std::string error = loadError(system, "top.xml", dir.dir());
    // rfind at position 0 returning 0 is a prefix check: the message names the imported file, then
    // the preprocessor's reason.
    EXPECT_EQ(error.rfind("bomb.xml: XmlPP::processConditionals(): macro expansion of \"$(m", 0), 0u)
        << error;
    EXPECT_NE(error.find("exceeds the limit of 16 MiB"), std::string::npos) << error;
    // The failed import leaves neither file recorded as loaded.
    EXPECT_TRUE(system.loadedSolutionPaths().empty());
}

TEST(SolutionLoad, CanModifySolutionOnlyNoMakesAnImportReadOnly) {
    struct Case {
        const char* attribute;
        bool canModify;
    } cases[] = {{"", true},
                 {" can_modify_solution=\"No\"", false},
                 {" can_modify_solution=\"no\"", true},
                 {" can_modify_solution=\"Yes\"", true}};
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("lib.xml", solution("", ""));
        dir.write("top.xml", solution(std::string("<import file_name=\"lib.xml\"") + c.attribute + " />\n"));
        ProjectSystem system({});
        ProjectElement* root = system.loadSolution(dir.path("top.xml"));
        // The import's root is the first child of the importing solution's root.
        ProjectElement* lib = root->firstChildNode();
        ASSERT_TRUE(lib && lib->imported());
        EXPECT_EQ(lib->canModify(), c.canModify) << c.attribute;
    }
}

TEST(SolutionLoad, RelativeImportsResolveBesideTheImportingFile) {
    TempDir dir;
    // Both lib.xml files exist. The working directory is set to the scratch directory, so an
    // import resolved against it would find the WorkingDirectory project instead of Beside.
    dir.write("sub/top.xml", solution("<import file_name=\"lib.xml\" />\n"));
    dir.write("sub/lib.xml", solution("<project Name=\"Beside\" />\n"));
    dir.write("lib.xml", solution("<project Name=\"WorkingDirectory\" />\n"));
    std::string cwd = fs::current_path();
    fs::current_path(dir.dir());
    ProjectSystem system({});
    ProjectElement* root = system.loadSolution("sub/top.xml");
    // The working directory is restored before the check, so later tests run from where they
    // started.
    fs::current_path(cwd);
    EXPECT_NE(child(root->firstChildNode(), "Beside"), nullptr);
}

TEST(SolutionLoad, RunsLoadCommandsInTheSolutionDirectoryUntilOneFails) {
    TempDir dir;
    struct Case {
        const char* command;
        const char* error;  // empty: the load succeeds
        bool secondRan;
    } cases[] = {
        {"sh -c \"echo $X > first\" && sh -c \"touch second\"", "", true},
        {"sh -c \"exit 3\" && sh -c \"touch second\"", "solution load command failed (3) sh -c \"exit 3\"",
         false},
        {"orrin-no-such-tool --flag && sh -c \"touch second\"",
         "solution load command \"orrin-no-such-tool --flag\" not found", false},
    };
    for (const auto& c : cases) {
        fs::remove(dir.path("first"));
        fs::remove(dir.path("second"));
        // The command is placed inside an XML attribute, so its double quotes and ampersands must
        // be written as entities.
        std::string escaped;
        for (char ch : std::string(c.command))
            escaped += ch == '"'   ? std::string("&quot;")
                       : ch == '&' ? std::string("&amp;")
                                   : std::string(1, ch);
        std::string path = dir.write(
            "cmd.xml",
            solution("", " load_command=\"" + escaped + "\" load_command_environment=\"X=$(Greeting);Y=2\""));
        ProjectSystem system({});
        system.macros().setGlobalMacro("Greeting", "hello");
        Progress progress;
        std::string error;
        try {
            system.loadSolution(path, {}, &progress);
        } catch (const SolutionLoadError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.command;
        EXPECT_EQ(fs::exists(dir.path("second")), c.secondRan) << c.command;
        // texts[0] is the "Loading solution" line, and the load-command line follows it whether or
        // not a command fails.
        EXPECT_EQ(progress.texts.at(1), "Executing load commands");
        if (c.secondRan) {
            EXPECT_EQ(readFileText(dir.path("first")), "hello\n");
        }
    }
}

// With load commands turned off the command is not run, a warning names the file's absolute path
// and the command text, and no "Executing load commands" line appears.
TEST(SolutionLoad, LoadCommandsCanBeLeftOutWithAWarning) {
    TempDir dir;
    std::string path = dir.write("cmd.xml", solution("", " load_command=\"touch ran\""));
    ProjectSystem system({});
    system.setRunLoadCommands(false);
    Progress progress;
    system.loadSolution(path, {}, &progress);
    EXPECT_FALSE(fs::exists(dir.path("ran")));
    EXPECT_EQ(progress.warnings,
              (std::vector<std::string>{absolutePath(path) + ": load commands not run: touch ran"}));
    EXPECT_EQ(std::find(progress.texts.begin(), progress.texts.end(), "Executing load commands"),
              progress.texts.end());
}

// A project's property groups file is read (through the template processor)
// and its groups become property classes; a file that cannot be read is a
// warning, not a failed load.
TEST(SolutionLoad, RegistersThePropertyGroupsOfProjects) {
    TempDir dir;
    // The group sits inside <if Board="yes">, so it only exists because App's macros define
    // Board=yes. Entry B carries a family, which shows up as "B~~F" in the values, and the default
    // A is what App's target_board evaluates to.
    dir.write("app/groups.xml", R"(<groups>
  <if Board="yes"><group name="target_board" short="Board" long="The board." default="A">
    <groupEntry name="A"><property name="c_preprocessor_definitions" value="BOARD_A" /></groupEntry>
    <groupEntry name="B" family="F" />
  </group></if>
</groups>)");
    // App's path goes through $(ProjectDir), its project_directory app. Other's missing.xml is
    // looked up beside the solution. Third names no file and takes shared.xml from the solution's
    // Common configuration, which does not exist either. That gives two warnings and a load that
    // still succeeds.
    std::string path = dir.write(
        "s.xml",
        solution("<project Name=\"App\"><configuration Name=\"Common\" project_directory=\"app\" "
                 "property_groups_file_path=\"$(ProjectDir)/groups.xml\" macros=\"Board=yes\" /></project>\n"
                 "<project Name=\"Other\"><configuration Name=\"Common\" "
                 "property_groups_file_path=\"missing.xml\" /></project>\n"
                 // Named by the solution's configuration, for a project that names none.
                 "<configuration Name=\"Common\" property_groups_file_path=\"shared.xml\" />\n"
                 "<project Name=\"Third\"><configuration Name=\"Common\" /></project>\n"));
    ProjectSystem system(ProjectSystem::standardProjectTypes());
    Progress progress;
    ProjectElement* root = system.loadSolution(path, {}, &progress);
    const auto* board = dynamic_cast<const PropertyValueGroupClass*>(system.propertyClass("target_board"));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->enumerationValues(), (std::vector<std::string>{"A", "B~~F"}));
    EXPECT_EQ(system.propertyValue(*child(root, "App"), "target_board", "Debug"), "A");
    ASSERT_EQ(progress.warnings.size(), 2u);
    // Sorting makes the check independent of the order in which the projects were visited.
    std::sort(progress.warnings.begin(), progress.warnings.end());  // missing.xml, then shared.xml
    EXPECT_NE(progress.warnings[0].find(dir.path("missing.xml")), std::string::npos) << progress.warnings[0];
    EXPECT_NE(progress.warnings[1].find(dir.path("shared.xml")), std::string::npos) << progress.warnings[1];
}

// Loading leaves a plain file's tree intact (no node holds memory of its
// own), so that it is released with its arena in one step.
TEST(SolutionLoad, LeavesAPlainTreeReleasableWithItsArena) {
    TempDir dir;
    std::string path = dir.write(
        "s.xml", solution("<configuration Name=\"Common\" />\n"
                          "<project Name=\"P\"><configuration Name=\"Common\" project_directory=\"p\" />"
                          "<folder Name=\"F\"><file file_name=\"a.c\" /></folder></project>\n"));
    ProjectSystem system(ProjectSystem::standardProjectTypes());
    ProjectElement* root = system.loadSolution(path);
    // canReleaseTree being true means no node of the loaded tree holds memory outside the arena.
    EXPECT_TRUE(XMLNode::arenaOf(root)->canReleaseTree(root));
}

TEST(SolutionSave, RoundTripsValuesAndWritesTheFileFormat) {
    TempDir dir;
    dir.write("lib.xml", solution("<project Name=\"L\" />\n"));
    std::string path = dir.write(
        "s.xml",
        solution("<import file_name=\"lib.xml\" macros=\"A=1\" can_modify_solution=\"No\" />\n"
                 "<project Name=\"P\">\n"
                 "<folder Name=\"Dyn\" path=\"src\" file_name=\"x\"><configuration Name=\"Common\" />"
                 "</folder>\n"
                 "<unknown_tag keep=\"me\" />\n"
                 "</project>\n"));
    ProjectSystem system({});
    ProjectElement* root = system.loadSolution(path);
    ProjectElement* project = child(root, "P");
    // The values test quoting of ", & and <>, two high bytes, an empty string, a tab and a
    // 90-character value; each must read back unchanged after save and reload.
    const std::string values[] = {"say \"hi\" & <go>", "caf\xC3\xA9", "", "tab\there", std::string(90, 'w')};
    for (size_t i = 0; i < std::size(values); ++i)
        project->setPropertyInConfiguration("Debug", "v" + std::to_string(i), values[i]);
    // Files of a dynamic folder come from the file system and are not saved.
    child(project, "Dyn")
        ->addChild(std::make_unique<ProjectElement>(kFileElement))
        ->setProperty("file_name", "g.c");
    // A folder whose Name is empty is written as a bare <folder/>, without the empty attribute.
    auto* unnamed = project->addChild(std::make_unique<ProjectElement>(kFolderElement));
    unnamed->setProperty("Name", "");
    EXPECT_TRUE(root->subtreeModified());

    ASSERT_TRUE(system.saveSolution(*root));
    EXPECT_FALSE(root->subtreeModified());
    std::string text = readFileText(path);
    EXPECT_EQ(
        text.rfind("<!DOCTYPE Orrin_Project_File>\n<solution Name=\"S\" version=\"2\" target=\"20\">\n", 0),
        0u)
        << text;
    // The import element is written back as it was, with its attributes in their original order,
    // and without the imported file's content.
    EXPECT_NE(text.find("  <import file_name=\"lib.xml\" macros=\"A=1\" can_modify_solution=\"No\" />\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    <folder Name=\"Dyn\" path=\"src\">\n      <configuration Name=\"Common\" />\n"
                        "    </folder>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<unknown_tag keep=\"me\" />"), std::string::npos);
    EXPECT_NE(text.find("    <folder/>\n"), std::string::npos);
    // Each of the two high bytes is written as its own character reference.
    EXPECT_NE(text.find("v1=\"caf&#xc3;&#xa9;\""), std::string::npos);
    EXPECT_EQ(readFileText(dir.path("lib.xml")), solution("<project Name=\"L\" />\n"));  // untouched

    ProjectSystem again({});
    ProjectElement* back = again.loadSolution(path);
    ProjectElement* debug = child(back, "P")->configuration("Debug");
    ASSERT_NE(debug, nullptr);
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(debug->propertyValue("v" + std::to_string(i)), values[i]) << i;
    // Writing the reloaded tree gives exactly the saved text, so the format is stable across a
    // round trip.
    EXPECT_EQ(SolutionWriter::text(*back), text);
}

TEST(SolutionSave, SavesAnImportedRootAsAnOrdinarySolution) {
    TempDir dir;
    dir.write("lib.xml", solution("<project Name=\"L\" />\n"));
    dir.write("top.xml", solution("<import file_name=\"lib.xml\" />\n"));
    ProjectSystem system({});
    ProjectElement* root = system.loadSolution(dir.path("top.xml"));
    ProjectElement* lib = root->firstChildNode();
    lib->firstChildNode()->setProperty("changed", "1");

    ASSERT_TRUE(system.saveSolution(*root));
    // Saving the importing solution does not write the import's content, so the import stays
    // modified until it is saved on its own.
    EXPECT_TRUE(lib->subtreeModified());  // its content was not written by the top-level save
    ASSERT_TRUE(system.saveSolution(*lib));
    EXPECT_FALSE(lib->subtreeModified());
    std::string text = readFileText(dir.path("lib.xml"));
    // file_name belongs to the import element in top.xml and is not written into lib.xml; after
    // saving, the node is still an import with its file_name.
    EXPECT_EQ(text.find("file_name"), std::string::npos) << text;
    EXPECT_NE(text.find("<project Name=\"L\" changed=\"1\" />"), std::string::npos) << text;
    EXPECT_TRUE(lib->imported());
    EXPECT_EQ(lib->propertyValue("file_name"), "lib.xml");
}

TEST(SolutionSave, FailuresGoToTheHandlerAndNeverTouchTheOldFile) {
    TempDir dir;
    std::string path = dir.write("s.xml", solution(""));
    ProjectSystem system({});
    ProjectElement* root = system.loadSolution(path);
    std::string target = dir.path("missing-dir/s.xml");
    // With no handler set, the failure to write into a missing directory is thrown as
    // SolutionSaveError.
    try {
        system.saveSolution(*root, target);
        FAIL();
    } catch (const SolutionSaveError& e) {
        EXPECT_EQ(std::string(e.what()), "couldn't write " + target);
    }
    struct Handler : ProjectFileSaveErrorHandler {
        int calls = 0;
        // The handler returns true for calls 1 and 2 and false for call 3, so there are three
        // attempts before saveSolution gives up and returns false.
        bool retry(const std::string&, const std::string& message) override { return ++calls < 3; }
    } handler;
    system.setSaveErrorHandler(&handler);
    EXPECT_FALSE(system.saveSolution(*root, target));
    EXPECT_EQ(handler.calls, 3);
    // The failed saves leave the old file's text unchanged, and the root keeps its previous file
    // path instead of taking the target.
    EXPECT_EQ(readFileText(path), solution(""));
    EXPECT_EQ(root->filePath(), path);
}

TEST(ProjectElement, KeepsTheConfigurationIndexAndModifiedFlag) {
    ProjectElement node(kProjectElement);
    EXPECT_FALSE(node.modified());
    node.setPropertyInConfiguration("Debug", "x", "1");
    ProjectElement* debug = node.configuration("Debug");
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->propertyValue("x"), "1");
    EXPECT_EQ(debug->propertyValue("Name"), "Debug");
    // Empty entries in inherited_configurations are dropped: "A;;B" gives {A, B}.
    debug->setProperty("inherited_configurations", "A;;B");
    EXPECT_EQ(*node.inheritedConfigurations("Debug"), (std::vector<std::string>{"A", "B"}));
    // The configuration index follows a rename of Name and a removal, so lookups by the old name
    // return null.
    debug->setProperty("Name", "Release");
    EXPECT_EQ(node.configuration("Debug"), nullptr);
    EXPECT_EQ(node.configuration("Release"), debug);
    node.removeChild(debug);
    EXPECT_EQ(node.configuration("Release"), nullptr);

    // After clearModified, adding a configuration child still leaves the node unmodified, and only
    // an ordinary child sets the flag.
    node.clearModified();
    node.addChild(std::make_unique<ProjectElement>(kConfigurationElement));
    EXPECT_FALSE(node.modified());  // configuration children do not count
    node.addChild(std::make_unique<ProjectElement>(kFileElement));
    EXPECT_TRUE(node.modified());
}
