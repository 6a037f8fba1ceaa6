// What a build reads of the project model, read once per node and
// configuration into plain records, so that deciding what to build and
// with which command lines never walks the tree for a property again.
//
// A node that carries settings of its own (configurations, or attributes
// that are list properties) gets a full record: every build property's raw
// value, as the property lookup gives it, unexpanded. Any other node (the
// usual file, with only its file_name) shares its parent's record, with its
// own attributes laid over it.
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

class NodeSettings {
public:
    // The raw value of a build property; "" for one the build never reads.
    const std::string& value(std::string_view name) const;

private:
    friend class BuildSettings;
    const NodeSettings* parent_ = nullptr;                      // for an overlay
    std::vector<std::pair<std::string, std::string>> own_;      // attributes laid over the parent
    std::unordered_map<std::string_view, std::string> values_;  // a full record
    bool full_ = false;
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
    std::unique_ptr<NodeSettings> read(const ProjectElement& node);

    const ProjectSystem& system_;
    std::string configuration_;
    std::unordered_map<const ProjectElement*, std::unique_ptr<NodeSettings>> records_;
};

}  // namespace orrin
