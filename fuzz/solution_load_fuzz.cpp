// Loads arbitrary bytes as a solution file (with an importable second file
// beside it), then saves and reloads the tree.
#include "base/FileUtil.h"
#include "project/ProjectSystem.h"
#include "scratch_directory.h"

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& solutionDirectory() {
    static const std::string dir = [] {
        std::string d = orrin::fuzz::scratchDirectory().file("solution");
        std::filesystem::create_directory(d);
        orrin::writeFileAtomic(
            d + "/lib.xml",
            "<!DOCTYPE Orrin_Project_File>\n<solution Name=\"Lib\"><project Name=\"L\"/></solution>\n");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = solutionDirectory();
    const std::string path = dir + "/fuzz.xml";
    std::string text(reinterpret_cast<const char*>(data), size);
    // Load commands would run programs named by the input: not here.
    if (text.find("load_command") != std::string::npos) return 0;
    orrin::writeFileAtomic(path, text);

    orrin::ProjectSystem system({});
    orrin::ProjectElement* root;
    try {
        root = system.loadSolution(path);
    } catch (const orrin::SolutionLoadError&) {
        return 0;
    }
    for (const char* name : {"c_preprocessor_definitions", "build_output_directory", "macros"})
        system.propertyValue(*root, name, "Debug");
    system.saveSolution(*root);
    std::string saved = orrin::readFileText(path);
    system.closeSolution(root);
    orrin::ProjectSystem again({});
    orrin::ProjectElement* reloaded = again.loadSolution(path);  // a saved solution always loads
    again.saveSolution(*reloaded);
    if (orrin::readFileText(path) != saved) std::abort();
    return 0;
}
