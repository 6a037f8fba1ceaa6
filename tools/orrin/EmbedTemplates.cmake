# Writes OUTPUT, a C++ file that holds every file of DIR as a string, for the
# templates `orrin new` writes: the program then needs no data folder.
file(GLOB files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(body "")
foreach(name IN LISTS files)
    file(READ ${DIR}/${name} content)
    string(APPEND body "    {\"${name}\", R\"orrin_template(${content})orrin_template\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated from tools/orrin/templates by EmbedTemplates.cmake.
#include \"Templates.h\"

namespace orrin::cli {

std::span<const TemplateFile> templateFiles() {
    static const TemplateFile files[] = {
${body}    };
    return files;
}

}  // namespace orrin::cli
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
