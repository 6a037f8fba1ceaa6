#include "project/MacroCommand.h"

#include "base/FileUtil.h"
#include "base/Process.h"
#include "project/MacroTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace orrin;

namespace {

// Runs a command text through the shell path with V set to `value`, in a
// scratch folder; returns what it printed.
std::string runWith(const std::string& text, const std::string& value, const std::string& dir) {
    MacroTable macros;
    MacroMap local{{"V", value}};
    std::vector<std::string> argv =
        macroCommandWords(text, [&](std::string_view part) { return macros.expand(part, &local); });
    EXPECT_EQ(argv.at(0), "/bin/sh") << text;
    ProcessOptions options;
    options.arguments = argv;
    options.workingDirectory = dir;
    std::string output;
    Process::run(options, &output);
    return output;
}

}  // namespace

// File and folder names are outside input: whatever they hold, a command
// that runs through the shell gets them as data, in every place a macro can
// take in the command text.
TEST(MacroCommand, ValuesEnterShellCommandsAsData) {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("orrin-inject-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string names[] = {
        "x$(touch PWNED).c", "a`touch PWNED`b.c", "q\"uote.c", "it's.c",  "semi;touch PWNED.c",
        "$HOME.c",           "back\\slash.c",     "pipe|x.c",  "amp&x.c", "glob*.c",
    };
    for (const std::string& name : names) {
        // Inside the user's double quotes, inside single quotes, and bare:
        // one argument each time, exactly the value.
        EXPECT_EQ(runWith("printf '[%s]\\n' \"$(V)\" 2>&1", name, dir), "[" + name + "]\n") << name;
        EXPECT_EQ(runWith("printf '[%s]\\n' '$(V)' | cat", name, dir), "[" + name + "]\n") << name;
        // Bare, it splits into words as a list of options does, and each
        // word is still data.
        std::vector<std::string> words = valueWords(name);
        std::string bare;
        for (size_t w = 0; w < words.size(); ++w)
            bare += "[" + std::string(w == 0 ? "pre-" : "") + words[w] +
                    (w + 1 == words.size() ? "-post" : "") + "]\n";
        EXPECT_EQ(runWith("printf '[%s]\\n' pre-$(V)-post; true", name, dir), bare) << name;
        EXPECT_FALSE(fileExists(dir + "/PWNED")) << name;
    }
    // A bare value splits into words as a list of options does; a name with
    // a blank stays whole inside the user's quotes.
    EXPECT_EQ(runWith("printf '[%s]' $(V) 2>&1", "-O2 \"my file.c\"", dir), "[-O2][my file.c]");
    EXPECT_EQ(runWith("printf '[%s]' \"$(V)\" 2>&1", "my file.c", dir), "[my file.c]");
    // An undefined reference stays as written, as text, not as a command.
    EXPECT_EQ(runWith("printf '[%s]' $(Undefined) 2>&1", "", dir), "[$(Undefined)]");
    // The user's own shell syntax still works.
    EXPECT_EQ(runWith("X=1; printf \"$$X\" 2>&1", "", dir), "1");
    std::filesystem::remove_all(dir);
}

TEST(MacroCommand, WordsOfValuesKeepEveryCharacter) {
    std::vector<std::string> words = {"plain.o", "my file.o", "q\"uote.o", "back\\slash \".o", ""};
    EXPECT_EQ(valueWords(joinValueWords(words)), words);
    EXPECT_EQ(joinValueWords({"a", "b c"}), "a \"b c\"");
    EXPECT_EQ(shellWord("a.c"), "a.c");
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    EXPECT_TRUE(commandNeedsShell("gcc x.c 2>&1"));
    EXPECT_FALSE(commandNeedsShell("gcc \"$(InputPath)\" -o $(RelTargetPath)"));
}
