/*
 * Tests cover property lookup, the property schema, value groups, editing objects and path lookup,
 * mostly on a fresh `Tree` per test. A test sets values in chosen configurations at chosen nodes,
 * then checks what `ProjectSystem::propertyValue`, `propertyValueList` or `PropertyLookup`
 * returns. Where order matters it also reads the `PropertyTrace`, whose entries run from the asked
 * node up to the root. Several expectations rely on the class defaults of the standard project
 * types, such as `build_output_directory` falling back to "Output/$(Configuration)/Exe".
 */
#include "project/ProjectSystem.h"
#include "project/PropertyGroups.h"
#include "project/PropertyValue.h"
#include "xml/XMLDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orrin;

namespace {

// solution S (Common, Debug inherits Base, Release) / project App / folder Src / file main.c
struct Tree {
    // Built with the standard project types, the system supplies the property classes whose
    // defaults the expectations below depend on.
    ProjectSystem system{ProjectSystem::standardProjectTypes()};
    ProjectElement solution{kSolutionElement};
    ProjectElement* project;
    ProjectElement* folder;
    ProjectElement* file;
    Tree() {
        solution.setProperty("Name", "S");
        solution.setPropertyInConfiguration("Common", "Name", "Common");
        // Only this solution-level setting makes Debug inherit Base. Release and Common inherit
        // nothing, which is why Release lookups later skip Base values.
        solution.setPropertyInConfiguration("Debug", "inherited_configurations", "Base");
        solution.setPropertyInConfiguration("Base", "Name", "Base");
        solution.setPropertyInConfiguration("Release", "Name", "Release");
        // `addChild` takes ownership of the new node, and the raw pointers kept here stay valid as
        // long as `solution` holds them.
        project = solution.addChild(std::make_unique<ProjectElement>(kProjectElement));
        project->setProperty("Name", "App");
        folder = project->addChild(std::make_unique<ProjectElement>(kFolderElement));
        folder->setProperty("Name", "Src");
        file = folder->addChild(std::make_unique<ProjectElement>(kFileElement));
        file->setProperty("file_name", "main.c");
    }
    // Lookup by property name. An unknown name throws `HException` instead of returning empty, as
    // the schema test checks.
    std::string get(const ProjectElement& node, const char* name, const char* config,
                    PropertyTrace* trace = nullptr) {
        return system.propertyValue(node, name, config, trace);
    }
};

}  // namespace

TEST(PropertyLookup, FirstValueWinsInConfigurationInheritedCommonOrder) {
    Tree t;
    t.project->setPropertyInConfiguration("Common", "build_output_directory", "project-common");
    t.file->setPropertyInConfiguration("Debug", "build_output_directory", "file-debug");
    // The file has its own Debug value, so the lookup stops at the first node.
    EXPECT_EQ(t.get(*t.file, "build_output_directory", "Debug"), "file-debug");
    // The file and folder have no Release or Common value, so the walk reaches the project's
    // Common value.
    EXPECT_EQ(t.get(*t.file, "build_output_directory", "Release"), "project-common");
    // At the project, Debug and its inherited Base are both unset, so Common answers.
    EXPECT_EQ(t.get(*t.project, "build_output_directory", "Debug"), "project-common");

    // Debug inherits Base: Base wins over Common at the same node.
    t.project->setPropertyInConfiguration("Base", "build_output_directory", "project-base");
    // At the same node the order is the requested configuration, then the inherited ones, then
    // Common. Base is therefore found before Common.
    EXPECT_EQ(t.get(*t.project, "build_output_directory", "Debug"), "project-base");
    // Release inherits nothing, so Common still wins.
    EXPECT_EQ(t.get(*t.project, "build_output_directory", "Release"), "project-common");
    // Asking for Common never consults inherited configurations.
    t.project->setPropertyInConfiguration("Common", "build_output_directory", "");
    // An explicitly set empty string is a value, so the lookup stops here instead of reaching the
    // class default.
    EXPECT_EQ(t.get(*t.project, "build_output_directory", "Common"), "");  // empty overrides the default
    // Only removing the property, not emptying it, lets the lookup fall through to the default.
    t.project->configuration("Common")->removeProperty("build_output_directory");
    EXPECT_EQ(t.get(*t.project, "build_output_directory", "Common"),
              "Output/$(Configuration)/Exe");  // default

    // When no node on the path sets the property, the trace holds one entry marked `isDefault`
    // with an empty value, while the returned string is the class default.
    PropertyTrace trace;
    EXPECT_EQ(t.get(*t.folder, "build_intermediate_directory", "Debug", &trace),
              "Output/$(ProjectName) $(Configuration)/Obj");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_TRUE(trace[0].isDefault);
    EXPECT_EQ(trace[0].value, "");
}

TEST(PropertyLookup, ListPropertiesAccumulateFromTheRootDown) {
    Tree t;
    t.solution.setPropertyInConfiguration("Common", "c_preprocessor_definitions", "SOL");
    t.project->setPropertyInConfiguration("Common", "c_preprocessor_definitions", "PROJ_COMMON");
    t.project->setPropertyInConfiguration("Base", "c_preprocessor_definitions", "PROJ_BASE");
    t.project->setPropertyInConfiguration("Debug", "c_preprocessor_definitions", "PROJ_DEBUG");
    t.folder->setPropertyInConfiguration("Common", "c_preprocessor_definitions", "");
    t.file->setPropertyInConfiguration("Debug", "c_preprocessor_definitions", "FILE_A;FILE_B");

    // For a list property every level contributes. The joined result runs from the root down,
    // while the trace below runs from the file up.
    PropertyTrace trace;
    // The folder's empty value is a contribution too (an empty entry, which the list form drops).
    EXPECT_EQ(t.get(*t.file, "c_preprocessor_definitions", "Debug", &trace),
              "SOL;PROJ_COMMON;PROJ_BASE;PROJ_DEBUG;;FILE_A;FILE_B");
    std::vector<std::string> order;
    for (const auto& c : trace)
        order.push_back(c.configuration + "@" + c.node->displayName() + "=" + c.value);
    // Within one node the trace order is Debug, inherited Base, then Common, matching the
    // single-value lookup order.
    EXPECT_EQ(order,
              (std::vector<std::string>{"Debug@main.c=FILE_A;FILE_B", "Common@Src=", "Debug@App=PROJ_DEBUG",
                                        "Base@App=PROJ_BASE", "Common@App=PROJ_COMMON", "Common@S=SOL"}));
    // Release and Common select no Debug or Base values, which leaves the solution's and project's
    // Common entries.
    EXPECT_EQ(t.get(*t.file, "c_preprocessor_definitions", "Release"), "SOL;PROJ_COMMON");
    EXPECT_EQ(t.get(*t.file, "c_preprocessor_definitions", "Common"), "SOL;PROJ_COMMON");

    const PropertyClass& defs = *t.system.propertyClass("c_preprocessor_definitions");
    // The list form splits each value and puts the prefix before each entry, so "SOL" becomes
    // "-DSOL".
    EXPECT_EQ(t.system.propertyValueList(*t.file, defs, "Release", {"-D", false, false}),
              (std::vector<std::string>{"-DSOL", "-DPROJ_COMMON"}));
    // Once set, this value carries a ";" inside double quotes.
    t.file->setPropertyInConfiguration("Release", "c_preprocessor_definitions", "MSG=\"a;b\"");
    // Because `quoteAware` is on, `MSG="a;b"` stays one entry. `quote` wraps each whole entry
    // after the prefix and leaves its inner quotes as they are.
    EXPECT_EQ(t.system.propertyValueList(*t.file, defs, "Release", {"-D", true, true}),
              (std::vector<std::string>{"-D\"SOL\"", "-D\"PROJ_COMMON\"", "-D\"MSG=\"a;b\"\""}));
    // Without `quoteAware` the ";" inside quotes still splits, giving `"b` and `c"`, and the empty
    // entry from ";;" is dropped.
    EXPECT_EQ(PropertyLookup::splitValue("a;\"b;c\";;d", false),
              (std::vector<std::string>{"a", "\"b", "c\"", "d"}));
}

// A node's own properties (its Name, file_name) are its values in every
// configuration and are not inherited; a configuration's Name is never a
// value of its parent.
TEST(PropertyLookup, OwnPropertiesOfTheNodeAndConfigurationNames) {
    Tree t;
    PropertyTrace trace;
    // `Name` was set with `setProperty`, so it is the project's own property: the trace entry has
    // an empty configuration and points at the project itself.
    EXPECT_EQ(t.get(*t.project, "Name", "Debug", &trace), "App");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].configuration, "");
    EXPECT_EQ(trace[0].node, t.project);
    // The solution's own Name "S" answers in Common, even though the Common configuration child
    // has Name "Common".
    EXPECT_EQ(t.get(t.solution, "Name", "Common"), "S");
    // The file has no Name of its own and does not take the folder's "Src".
    EXPECT_EQ(t.get(*t.file, "Name", "Release"), "");
    EXPECT_EQ(t.get(*t.file, "file_name", "Debug"), "main.c");
    // `file_name` of the file below is not a value of the folder.
    EXPECT_EQ(t.get(*t.folder, "file_name", "Debug"), "");

    // A configuration only a project carries counts as well.
    t.project->setPropertyInConfiguration("Flash", "build_quietly", "Yes");
    // Names come from the solution and from the project on the file's path, in creation order,
    // with the project-only Flash last.
    EXPECT_EQ(ProjectSystem::configurationNames(*t.file),
              (std::vector<std::string>{"Common", "Debug", "Base", "Release", "Flash"}));
    EXPECT_NO_THROW(ProjectSystem::checkConfiguration(*t.file, "Base"));
    try {
        // A misspelled name throws, and the message lists the known names in the same order.
        ProjectSystem::checkConfiguration(*t.file, "Relase");
        FAIL() << "accepted an unknown configuration";
    } catch (const HException& e) {
        EXPECT_STREQ(e.what(),
                     "unknown configuration \"Relase\" (known: Common, Debug, Base, Release, Flash)");
    }
}

TEST(PropertyLookup, InheritedConfigurationsComeFromTheNearestSolution) {
    Tree t;
    // The file's nearest solution is S, whose Debug list is "Base".
    EXPECT_EQ(*PropertyLookup::inheritedConfigurations(*t.file, "Debug"), std::vector<std::string>{"Base"});
    // S has no inherited list for Release, so the result is null and not an empty vector.
    EXPECT_EQ(PropertyLookup::inheritedConfigurations(*t.file, "Release"), nullptr);
    // An imported solution without its own list falls back to the importing one's.
    auto imported = std::make_unique<ProjectElement>(kSolutionElement);
    imported->setPropertyInConfiguration("Release", "inherited_configurations", "Base");
    ProjectElement* inner = t.solution.addChild(std::move(imported));
    // The imported solution has no Debug list of its own, so the outer solution's list answers.
    EXPECT_EQ(*PropertyLookup::inheritedConfigurations(*inner, "Debug"), std::vector<std::string>{"Base"});
    // The imported solution's own Release list takes precedence over the outer one.
    EXPECT_EQ(*PropertyLookup::inheritedConfigurations(*inner, "Release"), std::vector<std::string>{"Base"});
    // The file lies under the outer solution only, so the imported solution's Release list is not
    // seen from there.
    EXPECT_EQ(PropertyLookup::inheritedConfigurations(*t.file, "Release"), nullptr);
    // The list is refreshed when set.
    t.solution.setPropertyInConfiguration("Debug", "inherited_configurations", "Base;Extra");
    EXPECT_EQ(*PropertyLookup::inheritedConfigurations(*t.file, "Debug"),
              (std::vector<std::string>{"Base", "Extra"}));
}

TEST(PropertySchema, RegistersTypesDefaultsAndValueLists) {
    // The project type names given here become `project_type`'s enumeration values, with
    // "Executable" as its default, as checked below.
    ProjectSystem system({"Executable", "Library"});
    struct Case {
        const char* name;
        int type;
        const char* category;
        const char* defaultValue;
    } cases[] = {
        {"project_type", kEnumerationProperty, "Build Options", "Executable"},
        {"build_intermediate_directory", kDirPathProperty, "", "Output/$(ProjectName) $(Configuration)/Obj"},
        {"build_object_file_name", kFileNameProperty, "Compiler Options", "$(IntDir)/$(InputName)$(OBJ)"},
        {"build_output_file_name", kFileNameProperty, "Linker Options", "$(OutDir)/$(ProjectName)$(EXE)"},
        {"stage_command", kCommandLineProperty, "", "cp \"$(RelInputPath)\" \"$(StageOutputFilePath)\""},
        {"date_created", kStringProperty, "File Options", ""},
        {"macros", kStringListProperty, "", ""},
        {"debug_terminal_log_file", kOutputLogFileProperty, "", ""},
        {"build_quietly", kBooleanProperty, "", ""},
        {"linker_section_placement_file", kProjFileNameProperty, "",
         "$(StudioDir)/targets/section_placement.xml"},
    };
    // The streamed name identifies the failing row when an expectation in the table fails.
    for (const auto& c : cases) {
        const PropertyClass* cls = system.propertyClass(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        EXPECT_EQ(cls->type(), c.type) << c.name;
        EXPECT_EQ(cls->category(), c.category) << c.name;
        EXPECT_EQ(cls->defaultValue(), c.defaultValue) << c.name;
    }
    // Every registered property is found again by its name; macros are not properties.
    for (const auto& cls : system.propertyClasses()) {
        ASSERT_NE(system.propertyClass(cls->name()), nullptr) << cls->name();
        EXPECT_FALSE(cls->isMacro()) << cls->name();
    }
    EXPECT_EQ(system.propertyClass("date_created")->displayName(), "Date Created");
    EXPECT_EQ(system.propertyClass("date_created")->group(), "General");
    EXPECT_EQ(system.propertyClass("build_quietly")->enumerationValues(),
              (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(system.propertyClass("project_type")->enumerationValues(),
              (std::vector<std::string>{"Executable", "Library"}));
    // The help text lists the enumeration values the system was built with.
    EXPECT_EQ(system.propertyClass("project_type")->helpText(),
              "Specifies the type of project to build. The options are <b>Executable, Library</b>.");
    // Passing a project type selects that type's default, here "$(LIB)" in place of "$(EXE)".
    EXPECT_EQ(system.propertyClass("build_output_file_name", "Library")->defaultValue(),
              "$(OutDir)/$(ProjectName)$(LIB)");
    EXPECT_EQ(system.propertyClass("no_such_property"), nullptr);
    ASSERT_FALSE(system.macroClasses().empty());
    for (const auto& cls : system.macroClasses()) EXPECT_TRUE(cls->isMacro()) << cls->name();

    // A library project gets the library default by name.
    ProjectElement project(kProjectElement);
    // Because Debug falls back to Common, this Common setting makes the Library default apply in
    // Debug too.
    project.setPropertyInConfiguration("Common", "project_type", "Library");
    EXPECT_EQ(system.propertyValue(project, "build_output_file_name", "Debug"),
              "$(OutDir)/$(ProjectName)$(LIB)");
    EXPECT_THROW(system.propertyValue(project, "no_such_property", "Debug"), HException);
}

TEST(PropertySchema, DefinesClassesFromXML) {
    XMLDocument doc;
    // Here `short` becomes the display name and `long` the help text. `enumeration` is split at
    // ";" and `order` is read as a number.
    doc.parse(R"(<properties>
        <property name="arm_core_type" type="Enumeration" group="Target" short="ARM Core Type"
                  long="The core." default="Cortex-M4" enumeration="Cortex-M0;Cortex-M4" order="3" />
        <property name="heap_size" type="IntegerRange" minimum="0" maximum="0x10000" specialvalue="auto" />
        <property name="flag" type="Boolean" />
    </properties>)");
    ProjectSystem system({});
    system.registerPropertyClasses(*doc.root());
    const PropertyClass* core = system.propertyClass("arm_core_type");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->type(), kEnumerationProperty);
    EXPECT_EQ(core->displayName(), "ARM Core Type");
    EXPECT_EQ(core->helpText(), "The core.");
    EXPECT_EQ(core->defaultValue(), "Cortex-M4");
    EXPECT_EQ(core->enumerationValues(), (std::vector<std::string>{"Cortex-M0", "Cortex-M4"}));
    EXPECT_EQ(core->order(), 3);
    const PropertyClass* heap = system.propertyClass("heap_size");
    // The hexadecimal `maximum` attribute is read as a number.
    EXPECT_EQ(heap->maximum(), 0x10000);
    EXPECT_EQ(heap->specialValue(), "auto");
    // A Boolean without an `enumeration` attribute gets "Yes" and "No".
    EXPECT_EQ(system.propertyClass("flag")->enumerationValues(), (std::vector<std::string>{"Yes", "No"}));

    doc.parse(R"(<properties><property name="x" type="Bogus" /></properties>)");
    // An unknown `type` name makes registration throw.
    EXPECT_THROW(system.registerPropertyClasses(*doc.root()), HException);
}

TEST(PropertyGroups, ApplyPropertiesAndFilesAndDescribeThem) {
    std::string path = std::filesystem::temp_directory_path() / "orrin-groups-test.xml";
    std::ofstream(path) << R"(<!DOCTYPE Orrin_Project_File>
<groups>
  <group name="board" short="Board" long="The board." group="Target" page="General" default="A">
    <groupEntry name="A">
      <property name="c_preprocessor_definitions" value="BOARD_A" configuration="Common" />
      <property name="linker_memory_map_file" value="a.xml" configuration="Debug" />
      <file file_name="boards/a.c" name="" folder="Board Files" />
    </groupEntry>
    <groupEntry name="B" family="F1" />
  </group>
</groups>)";
    auto groups = PropertyValueGroupClass::load(path);
    // The loaded classes are checked after the file is removed, so they do not depend on it
    // staying on disk.
    std::filesystem::remove(path);
    ASSERT_EQ(groups.size(), 1u);
    const PropertyValueGroupClass& board = *groups[0];
    EXPECT_EQ(board.type(), kEnumerationProperty);
    EXPECT_EQ(board.displayName(), "Board");
    EXPECT_EQ(board.page(), "General");
    // An entry with a `family` is listed as its name and family joined by "~~".
    EXPECT_EQ(board.enumerationValues(), (std::vector<std::string>{"A", "B~~F1"}));

    Tree t;
    PropertyValueGroupValue a(board, "A");
    // Applying sets the entry's properties in their named configurations at the folder and adds
    // its files.
    a.apply(*t.folder);
    a.apply(*t.folder);  // applying twice adds the file once
    EXPECT_EQ(t.get(*t.folder, "c_preprocessor_definitions", "Debug"), "BOARD_A");
    EXPECT_EQ(t.get(*t.folder, "linker_memory_map_file", "Debug"), "a.xml");
    // The "Board Files" folder appears under the project App, not under the folder Src that the
    // group was applied to.
    ProjectElement* files = ProjectSystem::findNode(t.solution, "App/Board Files");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->firstChildNode()->propertyValue("file_name"), "boards/a.c");
    // A single child after two applications confirms the file was not added twice.
    EXPECT_EQ(files->firstChildNode()->nextSiblingNode(), nullptr);
    EXPECT_EQ(a.description(),
              "<ul><li><b>c_preprocessor_definitions</b> = BOARD_A (Common)</li>"
              "<li><b>linker_memory_map_file</b> = a.xml (Debug)</li></ul>");
    // An entry name the group does not define throws when applied.
    EXPECT_THROW(PropertyValueGroupValue(board, "C").apply(*t.folder), HException);
}

TEST(PropertyValue, EditingObjectsHaveTheirSideEffects) {
    Tree t;
    // `create` picks the subclass by property name, as the `dynamic_cast` below checks.
    auto inherited =
        PropertyValue::create(t.solution, "Release", *t.system.propertyClass("inherited_configurations"));
    EXPECT_NE(dynamic_cast<InheritedConfigurationsProjectPropertyValue*>(inherited.get()), nullptr);
    inherited->setValue("Base");
    // Setting through the editing object updates the solution's list, which the file's lookup then
    // sees.
    EXPECT_EQ(*PropertyLookup::inheritedConfigurations(*t.file, "Release"), std::vector<std::string>{"Base"});

    auto publicConfigs =
        PropertyValue::create(t.solution, "Common", *t.system.propertyClass("public_configurations"));
    // Splitting is at ";" only, so "Flash Release", with its space, names one configuration.
    publicConfigs->setValue("Debug;Flash Release");
    // The missing configuration was created in the solution.
    EXPECT_NE(t.solution.configuration("Flash Release"), nullptr);
    EXPECT_EQ(publicConfigs->value(), "Debug;Flash Release");

    auto macros = PropertyValue::create(*t.project, "Debug", *t.system.propertyClass("macros"));
    EXPECT_NE(dynamic_cast<ProjectMacrosProjectPropertyValue*>(macros.get()), nullptr);
    t.solution.setPropertyInConfiguration("Common", "macros", "A=sol;B=sol");
    // Only the first "=" separates name from value, so this defines A as "proj=1".
    macros->setValue("A=proj=1");
    // The project's A overrides the solution's, while the solution's B remains.
    EXPECT_EQ(t.system.projectMacros(*t.file, "Debug"), (MacroMap{{"A", "proj=1"}, {"B", "sol"}}));
    EXPECT_TRUE(macros->isSet());
    // `macros` is a list property, so the effective value joins the solution's value before the
    // project's.
    EXPECT_EQ(macros->effectiveValue(), "A=sol;B=sol;A=proj=1");
}

TEST(ProjectSystem, FindsNodesByDisplayNamePath) {
    Tree t;
    // "/" alone names the root, and leading or trailing slashes are ignored in the paths below.
    EXPECT_EQ(ProjectSystem::findNode(t.solution, "/"), &t.solution);
    EXPECT_EQ(ProjectSystem::findNode(t.solution, "App/Src/main.c"), t.file);
    EXPECT_EQ(ProjectSystem::findNode(t.solution, "/App/Src/"), t.folder);
    EXPECT_EQ(ProjectSystem::findNode(t.solution, "App/Nope"), nullptr);
    EXPECT_EQ(ProjectSystem::findNode(t.solution, "Debug"),
              nullptr);  // configurations are not nodes of the path
}
