/*
 * Answers build-property queries for project nodes in one configuration, from records made on
 * first request and cached by node address. of() makes a record through read(): either an overlay
 * that holds the node's own plain attributes and points at its parent's record, or a full record
 * that asks the project model through lookUp() the first time each property is queried and keeps
 * the answer. NodeSettings::value() walks overlays up to the first full record. The sorted name
 * table limits which properties are read and supplies the cache keys.
 */
#include "builder/BuildSettings.h"

#include "project/ProjectElement.h"
#include "project/ProjectSystem.h"
#include "project/PropertyClass.h"

#include <algorithm>

namespace orrin {

namespace {

// Returned by reference for any absent value, so value() can hand back a reference that stays
// valid after the call.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

const std::vector<std::string_view>& BuildSettings::propertyNames() {
    // Must stay sorted, since value() uses lower_bound and read() uses binary_search on it. It is
    // static, so the string_views used as cache keys in NodeSettings stay valid for the program's
    // life.
    static const std::vector<std::string_view> names = {
        "archive_post_build_command",
        "archive_post_build_command_wd",
        "asm_additional_options",
        "asm_additional_options_from_file",
        "build_always_rebuild",
        "build_debug_information",
        "build_dependency_file_name",
        "build_exclude_from_build",
        "build_intermediate_directory",
        "build_object_file_name",
        "build_output_directory",
        "build_quietly",
        "build_root_output_directory",
        "build_suppress_warnings",
        "build_target_options",
        "build_toolchain_directory",
        "build_toolchain_prefix",
        "build_treat_warnings_as_errors",
        "c_additional_options",
        "c_additional_options_from_file",
        "c_only_additional_options",
        "c_only_additional_options_from_file",
        "c_preprocessor_definitions",
        "c_preprocessor_undefinitions",
        "c_system_include_directories",
        "c_user_include_directories",
        "combine_command",
        "combine_command_wd",
        "combine_output_filepath",
        "combine_set_readonly",
        "compile_post_build_command",
        "compile_post_build_command_wd",
        "compile_pre_build_command",
        "compile_pre_build_command_wd",
        "cpp_enable_exceptions",
        "cpp_enable_rtti",
        "cpp_only_additional_options",
        "cpp_only_additional_options_from_file",
        "default_code_section",
        "default_const_section",
        "default_data_section",
        "default_zeroed_section",
        "external_archive_command",
        "external_assemble_command",
        "external_build_command",
        "external_build_file_name",
        "external_c_compile_command",
        "external_clean_command",
        "external_cpp_compile_command",
        "external_link_command",
        "external_objects_file_name",
        "file_name",
        "file_type",
        "link_dependent_projects",
        "link_include_standard_libraries",
        "link_linker_script_file",
        "link_symbol_definitions",
        "link_use_linker_script_file",
        "linker_additional_files",
        "linker_additional_options",
        "linker_additional_options_from_file",
        "linker_keep_symbols",
        "linker_map_file",
        "linker_memory_map_file",
        "linker_memory_map_macros",
        "linker_output_format",
        "linker_patch_build_command",
        "linker_post_build_command",
        "linker_post_build_command_output_file",
        "linker_post_build_command_wd",
        "linker_pre_build_command",
        "linker_pre_build_command_wd",
        "linker_printf_fmt_level",
        "linker_printf_fp_enabled",
        "linker_printf_wchar_enabled",
        "linker_printf_width_precision_supported",
        "linker_scanf_character_group_matching_enabled",
        "linker_scanf_fmt_level",
        "linker_scanf_fp_enabled",
        "linker_section_placement_file",
        "linker_section_placement_macros",
        "linker_section_placements_segments",
        "post_build_command",
        "post_build_command_control",
        "post_build_command_wd",
        "pre_build_command",
        "pre_build_command_control",
        "pre_build_command_wd",
        "project_can_build_in_parallel",
        "project_dependencies",
        "project_type",
        "stage_command",
        "stage_command_wd",
        "stage_output_filepath",
        "stage_post_build_command",
        "stage_post_build_command_wd",
        "stage_set_readonly",
        "unity_build_exclude_filter",
        "unity_build_file_name",
    };
    return names;
}

// An overlay answers only from its own attributes, and the first matching pair wins. A full record
// always answers, so the walk never passes one. A name outside the table gets "" without asking
// the model; any other name is looked up once and stored. References into values_ survive later
// inserts because unordered_map never moves its elements.
const std::string& NodeSettings::value(std::string_view name) const {
    for (const NodeSettings* s = this; s; s = s->parent_) {
        for (const auto& [own, text] : s->own_)
            if (own == name) return text;
        if (s->reader_) {
            auto it = s->values_.find(name);
            if (it != s->values_.end()) return it->second;
            // Keyed by the table's own text, which outlives every record.
            const auto& names = BuildSettings::propertyNames();
            auto known = std::lower_bound(names.begin(), names.end(), name);
            if (known == names.end() || *known != name) return emptyText();
            return s->values_.emplace(*known, s->reader_->lookUp(*s->node_, name)).first->second;
        }
    }
    // Reached only by a chain that ends without a full record.
    return emptyText();
}

// A name with no property class gives an empty value; otherwise the model answers for this
// object's configuration.
std::string BuildSettings::lookUp(const ProjectElement& node, std::string_view name) const {
    const PropertyClass* cls = system_.propertyClass(name);
    return cls ? system_.propertyValue(node, *cls, configuration_) : std::string();
}

BuildSettings::BuildSettings(const ProjectSystem& system, std::string configuration)
    : system_(system), configuration_(std::move(configuration)) {}

BuildSettings::~BuildSettings() = default;

// operator[] inserts a null slot the first time a node is seen. read() may call of() for the
// parent and grow the map meanwhile, and this slot reference stays valid. Records are keyed by
// node address, so nodes must outlive this object.
const NodeSettings& BuildSettings::of(const ProjectElement& node) {
    auto& slot = records_[&node];
    if (!slot) slot = read(node);
    return *slot;
}

std::unique_ptr<NodeSettings> BuildSettings::read(const ProjectElement& node) {
    auto record = std::make_unique<NodeSettings>();
    const auto& names = propertyNames();
    auto isBuildProperty = [&](std::string_view name) {
        return std::binary_search(names.begin(), names.end(), name);
    };
    // A node without configurations adds only its attributes to what its
    // parent says; a list attribute adds to the parent's list, which only
    // the lookup itself gets right.
    bool overlay = node.parentNode() && !node.hasConfigurations() && node.type() != kProjectElement &&
                   node.type() != kSolutionElement;
    // Roots, project and solution elements, and nodes with configurations always get a full
    // record.
    if (overlay) {
        for (const auto& attribute : node.properties()) {
            std::string_view name = attribute.name;
            if (!isBuildProperty(name)) continue;
            const PropertyClass* cls = system_.propertyClass(name);
            if (cls && cls->isList()) {
                // One list property turns the whole node into a full record; attributes copied
                // before it are dropped by the clear below.
                overlay = false;
                break;
            }
            record->own_.emplace_back(std::string(name), std::string(std::string_view(attribute.value)));
        }
    }
    if (overlay) {
        // The parent's record is made first if needed, recursively; a root never becomes an
        // overlay, so every chain reaches a full record.
        record->parent_ = &of(*node.parentNode());
        return record;
    }
    // Drops the attributes gathered before a list property was met; a full record answers only
    // through lookUp().
    record->own_.clear();
    record->reader_ = this;
    record->node_ = &node;
    return record;
}

}  // namespace orrin
