/*
 * Holds the quoting helpers and the script-writing builder. shellQuoted leaves plain words bare
 * and wraps any other word in escaped double quotes; commandLineText joins a program and its
 * arguments with it. ExportBuilder turns each command into a quoted cd line plus the command line,
 * preceded by a mkdir -p the first time a folder is needed.
 */
#include "builder/Builder.h"

#include "base/FileUtil.h"
#include "project/MacroCommand.h"

namespace orrin {

Builder::~Builder() = default;
Idler::~Idler() = default;

std::string PunctuationProvider::quoted(std::string_view name) const {
    std::string text = typographic ? "\u2018" : "'";
    text += name;
    text += typographic ? "\u2019" : "'";
    return text;
}

std::string PunctuationProvider::doubleQuoted(std::string_view name) const {
    std::string text = typographic ? "\u201C" : "\"";
    text += name;
    text += typographic ? "\u201D" : "\"";
    return text;
}

bool isInstalledToolName(std::string_view program) {
    return program == "cp" || program == "xmlcp" || program == "mkhdr" || program == "chmod" ||
           program == "rm";
}

std::string installedToolPath(const std::string& installDirectory, const std::string& program) {
    std::string path = installDirectory + "/bin/" + program;
    return fileExists(path) ? path : program;
}

std::string shellQuoted(std::string_view word) {
    // An empty word starts as not plain, so it comes out as "" and stays a visible argument.
    bool plain = !word.empty();
    for (char c : word) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\\' || c == '$' || c == '`' ||
            c == '\'' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' ||
            c == '*' || c == '?' || c == '[' || c == '#' || c == '~') {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(word);
    std::string text = "\"";
    for (char c : word) {
        // Inside double quotes only these four characters stay special to the shell, so a$b
        // becomes "a\$b".
        if (c == '"' || c == '\\' || c == '$' || c == '`') text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

std::string commandLineText(const std::string& program, const std::vector<std::string>& arguments) {
    std::string text = shellQuoted(program);
    for (const auto& a : arguments) {
        text += ' ';
        text += shellQuoted(a);
    }
    return text;
}

bool ExportBuilder::runCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& directory) {
    // Helper tools become the installed copy's path when it exists, so the script does not depend
    // on PATH.
    std::string actual =
        isInstalledToolName(program) ? installedToolPath(installDirectory_, program) : program;
    std::string cd = "cd \"";
    for (char c : directory) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') cd += '\\';
        cd += c;
    }
    cd += '"';
    // The output's folder is made before the command writes there; commandOutput is cleared below
    // so it applies to this one command only.
    if (!commandOutput.empty()) makeDirectory(directoryOf(joinPath(directory, commandOutput)));
    lines_.push_back(std::move(cd));
    lines_.push_back(commandLineText(actual, arguments));
    commandOutput.clear();
    return true;
}

void ExportBuilder::makeDirectory(const std::string& directory) {
    // The set is keyed on the cleaned path, so each folder gets one mkdir line however often it is
    // used.
    if (directories_.insert(cleanPath(directory)).second)
        lines_.push_back("mkdir -p " + shellQuoted(directory));
}

bool ExportBuilder::writeFile(const std::string& path, const std::string& text) {
    makeDirectory(directoryOf(path));
    // printf '%s' prints the text as data, so a % in it is never read as a format.
    lines_.push_back("printf '%s' " + shellWord(text) + " > " + shellQuoted(path));
    return true;
}

}  // namespace orrin
