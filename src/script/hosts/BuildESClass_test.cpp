/*
 * Tests the script-facing `Build` object against a small solution whose compile and link steps are
 * shell commands run in a scratch directory. The fixture writes the solution, the property groups
 * file and the sources, loads the solution, wraps it in a BuildSession that logs into an in-memory
 * stream, and installs `Build` into a fresh script context. Each test evaluates script text
 * through `run` and compares the result as a string. It then checks which outputs exist on disk
 * and what the build log and compiles.log contain. The last test constructs BuildSession directly
 * to check the names it starts with.
 */
#include "script/hosts/BuildESClass.h"

#include "base/FileUtil.h"
#include "project/ProjectSystem.h"
#include "script/hosts/BuildSession.h"
#include "script/hosts/HostTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orrin::hosts {
namespace {

using testing::ScratchDirectory;

// A solution whose "tool chain" is the shell: a compile writes a dependency
// file and copies the source (and logs its definitions), a link
// concatenates the objects. Project "bad" fails its compile with a
// diagnostic in the compiler's format.
constexpr const char* kSolution = R"(<!DOCTYPE Orrin_Project_File>
<solution Name="s" version="2">
  <configuration Name="Common"
    external_c_compile_command="echo &quot;$(RelTargetPath): $(RelInputPath)&quot; &gt; &quot;$(RelDependencyPath)&quot;; cp &quot;$(RelInputPath)&quot; &quot;$(RelTargetPath)&quot;; echo $(Configuration) $(Defines) &gt;&gt; ../compiles.log"
    external_link_command="cat $(Objects) &gt; &quot;$(RelTargetPath)&quot;"
    batch_build_configurations="Debug;Release" />
  <configuration Name="Debug" />
  <configuration Name="Release" />
  <project Name="one">
    <configuration Name="Common" project_directory="one" property_groups_file_path="groups.xml" />
    <file file_name="a.c" />
  </project>
  <folder Name="more">
    <project Name="two">
      <configuration Name="Common" project_directory="two" />
      <file file_name="b.c" />
    </project>
  </folder>
  <project Name="bad">
    <configuration Name="Common" project_directory="bad"
      external_c_compile_command="echo &quot;$(RelInputPath):3:5: error: no good&quot; &gt;&amp;2; exit 1" />
    <file file_name="c.c" />
  </project>
</solution>
)";

// The property groups file of project "one": one group with two entries, each defining a different
// preprocessor symbol, so compiles.log shows which processor each compile used. The group names
// "m3" as its default.
constexpr const char* kGroups = R"(<groups>
  <group name="target_processor" short="Target Processor" long="The processor." default="m3">
    <groupEntry name="m3"><property name="c_preprocessor_definitions" value="CPU_M3" /></groupEntry>
    <groupEntry name="m4"><property name="c_preprocessor_definitions" value="CPU_M4" /></groupEntry>
  </group>
</groups>)";

class BuildHostTest : public ::testing::Test {
protected:
    // Directories are made before the files written into them, and the session is built only after
    // the solution is loaded because it needs the root element. One job keeps the compiles in a
    // fixed order, so compiles.log can be compared exactly.
    BuildHostTest() {
        for (const char* d : {"one", "two", "bad"}) makeDirectories(dir.file(d));
        writeFileAtomic(dir.file("s.xml"), kSolution);
        writeFileAtomic(dir.file("one/groups.xml"), kGroups);
        writeFileAtomic(dir.file("one/a.c"), "int a;\n");
        writeFileAtomic(dir.file("two/b.c"), "int b;\n");
        writeFileAtomic(dir.file("bad/c.c"), "int c;\n");
        root = system.loadSolution(dir.file("s.xml"));
        ConsoleBuildOptions options;
        options.jobs = 1;
        options.catchInterrupts = false;
        session = std::make_unique<BuildSession>(system, *root, out, options);
        cx = std::make_unique<MyESContext>(HostSettings{},
                                           std::vector<HostInstaller>{buildInstaller(*session)});
    }
    // A thrown script error comes back as its description, for example "Error: no project named
    // 'nope' in the solution". A table row can therefore expect a value or an error in the same
    // string column.
    std::string run(const std::string& source) {
        try {
            return cx->toStringUtf8(cx->evaluate(source, "test.js"));
        } catch (const js::ESException& e) {
            return e.description();
        }
    }
    // Paths are relative to the scratch directory, as in "one/Output/Debug/Exe/one.elf".
    bool exists(const std::string& path) { return fileExists(dir.file(path)); }

    ScratchDirectory dir;
    StandardProjectSystem system;
    ProjectElement* root = nullptr;
    std::ostringstream out;
    std::unique_ptr<BuildSession> session;
    std::unique_ptr<MyESContext> cx;
};

TEST_F(BuildHostTest, MethodsHaveTheirFixedNumbersAndLengths) {
    // Position i in this table must equal the descriptor number of the method, which follows the
    // Method enumeration, so the two must be reordered together. The second column is the declared
    // length. targetProcessor declares 1 even though scripts may call it with no argument.
    const std::pair<const char*, int> methods[] = {
        {"buildSolution", 0},           {"cleanSolution", 0},
        {"rebuildSolution", 0},         {"batchBuildSolution", 0},
        {"batchCleanSolution", 0},      {"batchRebuildSolution", 0},
        {"buildActiveProject", 0},      {"cleanActiveProject", 0},
        {"rebuildActiveProject", 0},    {"batchBuildActiveProject", 0},
        {"batchCleanActiveProject", 0}, {"batchRebuildActiveProject", 0},
        {"buildConfiguration", 0},      {"setBuildConfiguration", 1},
        {"activeProject", 0},           {"setActiveProject", 1},
        {"listTargetProcessors", 0},    {"targetProcessor", 1},
        {"setTargetProcessor", 1},      {"buildActiveProjectAllTargets", 0},
    };
    for (size_t number = 0; number < std::size(methods); ++number) {
        std::string path = std::string("Build.") + methods[number].first;
        js::Value f = cx->evaluate(path, "probe.js");
        // ASSERT ends this test before the static_cast when the property is not a native function.
        ASSERT_TRUE(f.isObject() && f.asObject()->kind() == js::ObjectKind::NativeFunction) << path;
        const js::MethodDescriptor& d = static_cast<js::ESNativeFunction*>(f.asObject())->descriptor();
        EXPECT_EQ(d.number, int(number)) << path;
        EXPECT_EQ(d.argumentCount, methods[number].second) << path;
        EXPECT_FALSE(d.help.empty()) << path;
    }
}

// One script session, step by step: each call's value, and the outputs that
// exist afterwards.
TEST_F(BuildHostTest, ScriptCallsSwitchProjectsAndConfigurationsAndBuild) {
    // Rows share one session, so each row starts from the project and configuration left by the
    // rows before it. The rows with failing setters are followed by a row that expects "one Debug"
    // again, which shows that a refused name leaves the previous selection in place. The batch
    // rebuild row selects Debug first, yet it produces Release output because a batch walks
    // batch_build_configurations.
    struct Row {
        const char* script;
        const char* value;
        std::vector<const char*> present, absent;
    } rows[] = {
        {"Build.activeProject() + ' ' + Build.buildConfiguration()", "one Debug", {}, {}},
        {"Build.buildActiveProject()",
         "true",
         {"one/Output/Debug/Exe/one.elf"},
         {"two/Output/Debug/Exe/two.elf", "one/Output/Release/Exe/one.elf"}},
        {"Build.setActiveProject('two'); Build.activeProject()", "two", {}, {}},
        {"Build.setBuildConfiguration('Release'); Build.buildActiveProject()",
         "true",
         {"two/Output/Release/Exe/two.elf"},
         {"two/Output/Debug/Exe/two.elf"}},
        {"Build.buildConfiguration()", "Release", {}, {}},
        {"Build.setActiveProject('one'); Build.setBuildConfiguration('Debug'); "
         "Build.batchRebuildActiveProject()",
         "true",
         {"one/Output/Release/Exe/one.elf"},
         {}},
        {"Build.setActiveProject('nope')", "Error: no project named 'nope' in the solution", {}, {}},
        {"Build.setBuildConfiguration('Nope')",
         "Error: configuration 'Nope' is not defined by the solution",
         {},
         {}},
        {"Build.activeProject() + ' ' + Build.buildConfiguration()", "one Debug", {}, {}},
        {"Build.listTargetProcessors() + ' ' + Build.targetProcessor()", "m3,m4 m3", {}, {}},
        {"Build.setTargetProcessor('m4'); Build.targetProcessor('one')", "m4", {}, {}},
        {"Build.setTargetProcessor('m5')", "Error: 'm5' is not a target processor of project 'one'", {}, {}},
        {"Build.buildActiveProjectAllTargets() + ' ' + Build.targetProcessor()", "true m4", {}, {}},
        {"Build.setActiveProject('bad'); Build.buildActiveProject()", "false", {}, {}},
        {"Build.buildSolution()", "false", {}, {}},
    };
    // Files are checked after each script, so a row's "absent" list only holds for the state at
    // that point in the session.
    for (const Row& row : rows) {
        EXPECT_EQ(run(row.script), row.value) << row.script;
        for (const char* p : row.present) EXPECT_TRUE(exists(p)) << row.script << ": " << p;
        for (const char* p : row.absent) EXPECT_FALSE(exists(p)) << row.script << ": " << p;
    }
    // The failing build printed its diagnostic as the compiler reported it.
    EXPECT_NE(out.str().find("c.c:3:5: error: no good"), std::string::npos) << out.str();
    // No summary streams are set, so the closing summary line goes into the build log together
    // with the diagnostics.
    EXPECT_NE(out.str().find("Build failed: "), std::string::npos);
    // Every compile in order: one (Debug), two (Release), the batch rebuild
    // of one in both configurations, one per target processor; the solution
    // build finds one up to date and stops at bad, before two.
    EXPECT_EQ(readFileText(dir.file("compiles.log")),
              "Debug\nRelease\nDebug\nRelease\nDebug -DCPU_M3\nDebug -DCPU_M4\n");
}

// Changing the solution's Common property takes effect without reloading, because every batch
// reads the list again. "Debug;Gone" first builds project two in Debug. The check fails only when
// the loop reaches "Gone", so the result is false after one successful build.
TEST_F(BuildHostTest, BatchBuildWithoutConfigurationsFailsAndSaysWhy) {
    root->setPropertyInConfiguration("Common", "batch_build_configurations", "");
    EXPECT_EQ(run("Build.batchBuildSolution()"), "false");
    EXPECT_NE(out.str().find("batch_build_configurations of 's' is empty"), std::string::npos) << out.str();
    root->setPropertyInConfiguration("Common", "batch_build_configurations", "Debug;Gone");
    EXPECT_EQ(run("Build.setActiveProject('two'); Build.batchBuildActiveProject()"), "false");
    EXPECT_NE(out.str().find("configuration 'Gone', which the solution does not define"), std::string::npos);
}

// The configuration is checked before the project. "zzz" therefore fails only on its project name,
// because the default configuration is valid. "Zzz" fails before any project lookup.
TEST(BuildSessionTest, UnknownStartingNamesAreRefused) {
    ScratchDirectory dir;
    writeFileAtomic(dir.file("s.xml"), kSolution);
    StandardProjectSystem system;
    ProjectElement* root = system.loadSolution(dir.file("s.xml"));
    std::ostringstream out;
    EXPECT_EQ(testing::errorOf([&] { BuildSession(system, *root, out, {}, "zzz"); }),
              "no project named 'zzz' in the solution");
    EXPECT_EQ(testing::errorOf([&] { BuildSession(system, *root, out, {}, "", "Zzz"); }),
              "configuration 'Zzz' is not defined by the solution");
    BuildSession session(system, *root, out, {}, "two", "Release");
    EXPECT_EQ(session.activeProject() + " " + session.configuration(), "two Release");
}

}  // namespace
}  // namespace orrin::hosts
