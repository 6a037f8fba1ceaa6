/*
 * Builds the standard property classes from fixed tables. kRegistered groups property names by
 * type code, and create() walks it in order, derives each display name from the property name,
 * then overlays the category, default, display name and help found in details(). "project_type"
 * also takes its allowed values and help text from the caller's list of project types. Two further
 * functions build the library-project variant of the output file name and one MacroPropertyClass
 * per entry of kBuildMacros.
 */
#include "project/StandardProperties.h"

#include "project/PropertyClass.h"

#include <cctype>
#include <map>

namespace orrin {
namespace {

// One row per property type; every name in `names` gets a class of that type. The order of rows
// and of names within them is the order of the classes that create() returns.
struct TypeNames {
    int type;
    std::vector<const char*> names;
};

// A name listed here but absent from details() gets an empty category, default and help, and a
// display name made by displayNameOf. Listing a name under two types would give two classes with
// that name.
const TypeNames kRegistered[] = {
    {kBooleanProperty,
     {"project_inhibit_indexing",
      "build_treat_warnings_as_errors",
      "build_suppress_warnings",
      "build_quietly",
      "build_debug_information",
      "build_exclude_from_build",
      "build_always_rebuild",
      "link_use_multi_threaded_libraries",
      "link_use_linker_script_file",
      "link_dependent_projects",
      "linker_printf_wchar_enabled",
      "linker_scanf_fp_enabled",
      "linker_scanf_character_group_matching_enabled",
      "recurse",
      "c_enforce_ansi_checking",
      "c_undefine_all_preprocessor_definitions",
      "c_ignore_includes",
      "cpp_enable_exceptions",
      "cpp_enable_rtti",
      "asm_generate_listing_file",
      "double_is_float",
      "link_include_standard_libraries",
      "linker_map_file",
      "linker_printf_width_precision_supported",
      "build_remove_unused_symbols",
      "debug_leave_target_running",
      "debug_start_from_entry_point_symbol"}},
    {kStringProperty,
     {"date_created",
      "date_modified",
      "Platform",
      "full_path",
      "relative_path",
      "Name",
      "file_name",
      "name",
      "project_directory",
      "full_project_directory",
      "stage_output_filepath",
      "stage_command_wd",
      "stage_post_build_command_wd",
      "combine_output_filepath",
      "combine_command_wd",
      "pre_build_command_wd",
      "post_build_command_wd",
      "link_standard_libraries_directory",
      "default_code_section",
      "default_data_section",
      "default_zeroed_section",
      "default_const_section",
      "default_vector_section",
      "default_isr_section",
      "linker_section_placements_segments",
      "compile_pre_build_command_output_file_name",
      "linker_post_build_command_output_file",
      "external_start_address",
      "external_load_address",
      "unity_build_exclude_filter",
      "debug_command_arguments",
      "debug_entry_point_symbol",
      "debug_startup_completion_point",
      "debug_initial_breakpoint",
      "asm_additional_options_backup",
      "c_additional_options_backup",
      "link_additional_options_backup",
      "build_toolchain_prefix",
      "build_target_options"}},
    {kFileNameProperty,
     {"build_object_file_name", "build_output_file_name", "unity_build_file_name",
      "build_dependency_file_name"}},
    {kProjFileNameProperty,
     {"property_groups_file_path", "c_additional_options_from_file", "c_only_additional_options_from_file",
      "cpp_only_additional_options_from_file", "asm_additional_options_from_file",
      "linker_additional_options_from_file", "linker_memory_map_file", "linker_section_placement_file",
      "link_linker_script_file", "debug_register_definition_file", "external_build_file_name",
      "build_generic_options_file_name", "debug_threads_script"}},
    {kStringListProperty,
     {"filter",
      "exclude",
      "project_dependencies",
      "macros",
      "package_dependencies",
      "batch_build_configurations",
      "inherited_configurations",
      "public_configurations",
      "private_configurations",
      "code_completion_options",
      "environment_variables",
      "link_symbol_definitions",
      "linker_keep_symbols",
      "c_preprocessor_definitions",
      "c_preprocessor_undefinitions",
      "c_system_include_directories",
      "c_user_include_directories",
      "c_additional_options",
      "c_only_additional_options",
      "cpp_only_additional_options",
      "asm_additional_options",
      "linker_additional_files",
      "linker_additional_options",
      "linker_memory_map_macros",
      "linker_section_placement_macros",
      "properties_filter",
      "debug_load_additional_projects",
      "debug_dependent_projects"}},
    {kDirPathProperty,
     {"path", "source_code_control_directory", "build_toolchain_directory", "build_intermediate_directory",
      "build_output_directory", "build_root_output_directory", "compile_pre_build_command_wd",
      "compile_post_build_command_wd", "linker_pre_build_command_wd", "linker_patch_build_command_wd",
      "linker_post_build_command_wd", "archive_post_build_command_wd", "debug_working_directory"}},
    {kEnumerationProperty,
     {"file_codec", "file_open_with", "file_type", "file_flag", "project_flag", "solution_flag",
      "project_type", "project_can_build_in_parallel", "stage_set_readonly", "combine_set_readonly",
      "pre_build_command_control", "post_build_command_control", "linker_output_format",
      "linker_printf_fmt_level", "linker_printf_fp_enabled", "linker_scanf_fmt_level",
      "external_load_file_type", "debug_target_connection", "debug_initial_breakpoint_set_option"}},
    {kCommandLineProperty,
     {"stage_command", "stage_post_build_command", "combine_command", "pre_build_command",
      "post_build_command", "compile_pre_build_command", "compile_post_build_command",
      "linker_pre_build_command", "linker_patch_build_command", "linker_post_build_command",
      "archive_post_build_command", "external_build_command", "external_clean_command",
      "external_c_compile_command", "external_cpp_compile_command", "external_assemble_command",
      "external_link_command", "external_archive_command", "external_objects_file_name"}},
    {kOutputLogFileProperty, {"debug_terminal_log_file"}},
};

// The rows whose category, default, display name or help are fixed.
struct Details {
    // Assigned straight into a std::string by create(), so it must never be null; an empty string
    // means no category.
    const char* category;
    // Also never null; an empty string means no default. Defaults may refer to build macros such
    // as $(IntDir) or $(OutDir), which kBuildMacros describes.
    const char* defaultValue;
    // Null keeps the name derived by displayNameOf.
    const char* displayName;
    // Null leaves the help empty.
    const char* help;
};

// A function-local static, so the map is built once, on the first call, and the initialization is
// thread-safe under C++11. Each lookup is by exact property name.
const std::map<std::string, Details>& details() {
    static const std::map<std::string, Details> table = {
        {"project_type", {"Build Options", "Executable", "Project Type", nullptr}},
        {"build_intermediate_directory",
         {"", "Output/$(ProjectName) $(Configuration)/Obj", nullptr, nullptr}},
        {"build_output_directory", {"", "Output/$(Configuration)/Exe", nullptr, nullptr}},
        {"build_object_file_name", {"Compiler Options", "$(IntDir)/$(InputName)$(OBJ)", nullptr, nullptr}},
        {"build_dependency_file_name", {"Compiler Options", "$(IntDir)/$(InputName).d", nullptr, nullptr}},
        {"build_output_file_name", {"Linker Options", "$(OutDir)/$(ProjectName)$(EXE)", nullptr, nullptr}},
        {"build_toolchain_directory",
         {"Build Options", "$(StudioDir)", "Toolchain Directory",
          "The directory holding the GNU tool chain (searched as DIR/bin, then DIR, then PATH)."}},
        {"build_toolchain_prefix",
         {"Build Options", "arm-none-eabi-", "Toolchain Prefix",
          "The prefix of the GNU tool chain's program names, e.g. arm-none-eabi- for arm-none-eabi-gcc."}},
        {"build_target_options",
         {"Build Options", "-mcpu=cortex-m3 -mthumb", "Target Options",
          "Options that select the target processor, given to every compile, assemble and link."}},
        {"source_code_control_directory", {"", "$(SolutionDir)", nullptr, nullptr}},
        {"stage_output_filepath", {"Staging Options", "$(OutDir)/$(RelInputPath)", nullptr, nullptr}},
        {"stage_command", {"", "cp \"$(RelInputPath)\" \"$(StageOutputFilePath)\"", nullptr, nullptr}},
        {"stage_command_wd", {"", "$(ProjectDir)", nullptr, nullptr}},
        {"linker_section_placement_file",
         {"", "$(StudioDir)/targets/section_placement.xml", nullptr, nullptr}},
        {"date_created", {"File Options", "", "Date Created", nullptr}},
        {"path", {"", "", nullptr, "Dynamic folder directory specification."}},
        {"filter", {"", "", nullptr, "Dynamic folder filter specification - ; seperated wildcards."}},
        {"recurse", {"", "", nullptr, "Dynamic folder recurse into subdirectories."}},
        {"exclude", {"", "", nullptr, "Dynamic folder exclude specification - ; seperated wildcards."}},
        {"inherited_configurations",
         {"", "", nullptr, "The list of configurations that are inherited by this configuration."}},
        {"public_configurations", {"", "", nullptr, "The list of public configurations of the solution."}},
        {"private_configurations", {"", "", nullptr, "The list of private configurations of the solution."}},
        {"property_groups_file_path",
         {"", "", nullptr,
          "The file containing the property groups for this project. This is applicable to <b>Executable</b> "
          "and "
          "<b>Externally Built Executable</b> project types only."}},
    };
    return table;
}

struct MacroDescription {
    const char* name;
    const char* description;
};

const MacroDescription kBuildMacros[] = {
    {"Configuration", "The build configuration e.g. ARM Flash Debug."},
    {"EXE", "The default file extension for an executable file including the dot e.g. .elf."},
    {"LIB", "The default file extension for a library file including the dot e.g. .lib."},
    {"OBJ", "The default file extension for an object file including the dot e.g. .o."},
    {"FolderName", "The folder name of the containing folder."},
    {"FolderPath", "The folder path of the containing folders."},
    {"InputDir", "The absolute directory of the input file."},
    {"InputExt", "The extension of an input file not including the dot e.g cpp."},
    {"InputFileName", "The name of an input file relative to the project directory."},
    {"InputName", "The name of an input file relative to the project directory without the extension."},
    {"InputPath", "The absolute name of an input file including the extension."},
    {"RelInputPath", "The relative path to the input file from the project directory."},
    {"RelInputDir",
     "The relative path to the directory containing the input file from the project directory."},
    {"IntDir", "The macro-expanded value of build_intermediate_directory."},
    {"OutDir", "The macro-expanded value of build_output_directory."},
    {"RootOutDir", "The macro-expanded value of build_root_output_directory."},
    {"RootRelativeOutDir", "The relative path from the output directory to the root output directory."},
    {"ToolChainDir", "The macro-expanded value of build_toolchain_directory."},
    {"PackageExt", "The file extension of a package file e.g. ovPackage."},
    {"ProjectDir", "The absolute value of project_directory of the current project."},
    {"ProjectName", "The project name of the current project."},
    {"ProjectNodeName", "The name of the selected project node."},
    {"SolutionDir", "The absolute path of the directory containing the solution file."},
    {"SolutionExt", "The extension of the solution file without the dot."},
    {"SolutionFileName", "The filename of the solution file."},
    {"SolutionName", "The basename of the solution file."},
    {"SolutionPath", "The absolute path of the solution file."},
};

// Joins the types with ", " inside one bold span. Example: {"Executable", "Library"} gives "...
// The options are <b>Executable, Library</b>."; an empty list gives an empty bold span.
std::string projectTypeHelp(const std::vector<std::string>& types) {
    std::string list;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i) list += ", ";
        list += types[i];
    }
    return "Specifies the type of project to build. The options are <b>" + list + "</b>.";
}

}  // namespace

// Each character after an underscore, and the first one, is upper-cased; each underscore becomes a
// space and everything else is kept. Example: "c_enforce_ansi_checking" gives "C Enforce Ansi
// Checking". A doubled underscore gives two spaces. The cast to unsigned char keeps toupper
// defined for bytes above 127.
std::string StandardProperties::displayNameOf(const std::string& name) {
    std::string display;
    bool startOfWord = true;
    for (char c : name) {
        if (c == '_') {
            display += ' ';
            startOfWord = true;
        } else {
            display += startOfWord ? char(std::toupper(static_cast<unsigned char>(c))) : c;
            startOfWord = false;
        }
    }
    return display;
}

// Makes one class per name in kRegistered, so its result has exactly as many classes as the table
// has names.
std::vector<std::unique_ptr<PropertyClass>> StandardProperties::create(
    const std::vector<std::string>& projectTypes) {
    std::vector<std::unique_ptr<PropertyClass>> classes;
    for (const auto& row : kRegistered) {
        for (const char* name : row.names) {
            std::string category, defaultValue, help;
            std::string display = displayNameOf(name);
            // Entries from details() override the derived values field by field; a null display
            // name or help keeps what was derived or empty.
            auto it = details().find(name);
            if (it != details().end()) {
                category = it->second.category;
                defaultValue = it->second.defaultValue;
                if (it->second.displayName) display = it->second.displayName;
                if (it->second.help) help = it->second.help;
            }
            std::vector<std::string> values;
            // For "project_type" the values and help always come from `projectTypes`, whatever
            // details() holds; every other class gets an empty value list.
            if (std::string_view(name) == "project_type") {
                values = projectTypes;
                help = projectTypeHelp(projectTypes);
            }
            // Every class is given the string "General" and false for the same two arguments; only
            // the name, type, category, display name, help, default and values differ.
            classes.push_back(std::make_unique<PropertyClass>(name, row.type, "General", category, display,
                                                              help, defaultValue, false, std::move(values)));
        }
    }
    return classes;
}

// One class with the same name as the standard build_output_file_name, but with the category
// "Library Options" and a default ending in $(LIB) instead of $(EXE). Choosing it over the
// standard class is left to the caller.
std::vector<std::unique_ptr<PropertyClass>> StandardProperties::createLibraryVariants() {
    std::vector<std::unique_ptr<PropertyClass>> classes;
    classes.push_back(std::make_unique<PropertyClass>("build_output_file_name", kFileNameProperty, "General",
                                                      "Library Options", "Build Output File Name", "",
                                                      "$(OutDir)/$(ProjectName)$(LIB)"));
    return classes;
}

// One MacroPropertyClass per entry of kBuildMacros, in table order, each carrying only the macro
// name and its description.
std::vector<std::unique_ptr<PropertyClass>> StandardProperties::createMacroClasses() {
    std::vector<std::unique_ptr<PropertyClass>> classes;
    for (const auto& m : kBuildMacros)
        classes.push_back(std::make_unique<MacroPropertyClass>(m.name, m.description));
    return classes;
}

}  // namespace orrin
