// What a build reads of the project model, read once per node and
// configuration into plain records, so that deciding what to build and
// with which command lines never walks the tree for a property again.
//
// A node that carries settings of its own (configurations, or attributes
// that are list properties) gets a full record: each build property's raw
// value, as the property lookup gives it, unexpanded, looked up the first
// time the build asks for it and never again. Any other node (the usual
// file, with only its file_name) shares its parent's record, with its own
// attributes laid over it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orrin {

class ProjectElement;
class ProjectSystem;
class BuildSettings;

class NodeSettings {
public:
    // The raw value of a build property; "" for one the build never reads.
    const std::string& value(std::string_view name) const;

private:
    friend class BuildSettings;
    const NodeSettings* parent_ = nullptr;                  // for an overlay
    std::vector<std::pair<std::string, std::string>> own_;  // attributes laid over the parent
    // A full record: the values read so far, by the names of the table.
    const BuildSettings* reader_ = nullptr;
    const ProjectElement* node_ = nullptr;
    mutable std::unordered_map<std::string_view, std::string> values_;
};

class BuildSettings {
public:
    BuildSettings(const ProjectSystem& system, std::string configuration);
    BuildSettings(const BuildSettings&) = delete;
    BuildSettings& operator=(const BuildSettings&) = delete;
    ~BuildSettings();

    const std::string& configuration() const { return configuration_; }
    // The record of a node, read on first use.
    const NodeSettings& of(const ProjectElement& node);
    // Every property the build reads.
    static const std::vector<std::string_view>& propertyNames();

private:
    friend class NodeSettings;
    std::unique_ptr<NodeSettings> read(const ProjectElement& node);
    // A build property's raw value for a node, from the project model.
    std::string lookUp(const ProjectElement& node, std::string_view name) const;

    const ProjectSystem& system_;
    std::string configuration_;
    std::unordered_map<const ProjectElement*, std::unique_ptr<NodeSettings>> records_;
};

}  // namespace orrin
