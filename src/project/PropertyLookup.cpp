/*
 * Finds a property's effective value for a node and configuration by walking from the node up
 * through its parents. It also splits list values into entries. The node's own attribute is read
 * first. Then, at each ancestor with configurations, it reads the requested configuration, then
 * (unless "Common" was asked for) each configuration the enclosing solution lists as inherited,
 * then "Common". A non-list property stops at the first value found. A list property keeps
 * collecting and puts farther values in front. When nothing is found, the class default is
 * returned.
 */
#include "project/PropertyLookup.h"

#include "project/ProjectElement.h"
#include "project/PropertyClass.h"

#include <optional>

namespace orrin {
namespace {

// Returns the node itself when it is a solution, or null when no solution lies above it.
const ProjectElement* solutionOf(const ProjectElement* node) {
    while (node && node->type() != kSolutionElement) node = node->parentNode();
    return node;
}

// The first element at or above the solution that has a list for this configuration wins. A null
// solution gives null.
const std::vector<std::string>* inheritedFrom(const ProjectElement* solution,
                                              std::string_view configuration) {
    for (const ProjectElement* n = solution; n; n = n->parentNode())
        if (const auto* list = n->inheritedConfigurations(configuration)) return list;
    return nullptr;
}

// Collects values in lookup order; returns true when the lookup is complete.
class Collector {
public:
    Collector(const PropertyClass& cls, PropertyTrace* trace)
        : name_(cls.name()), list_(cls.isList()), trace_(trace) {}

    // A null configuration means the node has no configuration of that name, so it contributes
    // nothing.
    bool take(const ProjectElement* configuration, const ProjectElement& node) {
        // A configuration's "Name" is the configuration's own name, not a
        // value of its parent.
        if (!configuration || name_ == "Name") return false;
        return takeValue(configuration->findProperty(name_), configuration->displayName(), node);
    }
    // A property the node carries itself (an attribute of its own element,
    // such as its Name or file_name): its value in every configuration.
    bool takeOwn(const ProjectElement& node) { return takeValue(node.findProperty(name_), {}, node); }
    std::optional<std::string>& result() { return result_; }

private:
    // Every found value is traced in lookup order, with an empty configuration name for the node's
    // own attribute. The false flag marks a found value, as against the default entry.
    bool takeValue(const XMLValue* value, std::string configuration, const ProjectElement& node) {
        if (!value) return false;
        if (trace_) trace_->push_back({std::move(configuration), &node, *value, false});
        // A value found farther up is prepended. For example, own "b" and then parent "a" give
        // "a;b". An empty earlier result is replaced rather than joined.
        if (!result_ || result_->empty())
            result_ = *value;
        else
            result_ = *value + ";" + *result_;
        // Returning true ends the lookup, so only list properties go on collecting.
        return !list_;
    }

    // This refers to the class's name, so the Collector must not outlive the PropertyClass it was
    // built from.
    const std::string& name_;
    bool list_;
    PropertyTrace* trace_;
    std::optional<std::string> result_;
};

}  // namespace

const std::vector<std::string>* PropertyLookup::inheritedConfigurations(const ProjectElement& node,
                                                                        std::string_view configuration) {
    return inheritedFrom(solutionOf(&node), configuration);
}

std::string PropertyLookup::value(const ProjectElement& node, const PropertyClass& cls,
                                  std::string_view configuration, PropertyTrace* trace) {
    Collector collector(cls, trace);
    // For "Common", the first read already uses Common, so the inherited and Common fallbacks are
    // skipped.
    const bool isCommon = configuration == "Common";
    // The inherited list depends only on the solution above a node, so it is
    // found once per solution passed on the way up.
    const ProjectElement* solution = nullptr;
    const std::vector<std::string>* inherited = nullptr;
    bool inheritedKnown = false;

    if (collector.takeOwn(node)) return *collector.result();
    for (const ProjectElement* y = &node; y; y = y->parentNode()) {
        if (y->hasConfigurations()) {
            if (collector.take(y->configuration(configuration), *y)) return *collector.result();
            if (!isCommon) {
                // The inherited list is computed lazily, at the first ancestor with configurations
                // above each solution.
                if (!inheritedKnown) {
                    solution = solutionOf(y);
                    inherited = inheritedFrom(solution, configuration);
                    inheritedKnown = true;
                }
                if (inherited) {
                    for (const auto& name : *inherited)
                        if (collector.take(y->configuration(name), *y)) return *collector.result();
                }
                if (collector.take(y->configuration("Common"), *y)) return *collector.result();
            }
        }
        // Above this solution lies the one that imports it, with its own list.
        if (y == solution) inheritedKnown = false;
    }
    // Only a list property reaches here with a result, because a non-list one returns as soon as
    // it finds a value.
    if (collector.result()) return *collector.result();
    // The default is traced with a null node and the flag set to true.
    if (trace) trace->push_back({std::string(configuration), nullptr, "", true});
    return cls.defaultValue();
}

// For example, a;"b;c";;d gives a, "b;c" and d when quote-aware, but a, "b, c" and d otherwise.
// Quote characters are kept, and empty entries are dropped.
std::vector<std::string> PropertyLookup::splitValue(std::string_view value, bool quoteAware) {
    std::vector<std::string> entries;
    std::string entry;
    bool quoted = false;
    for (char c : value) {
        if (c == '"' && quoteAware) quoted = !quoted;
        if (c == ';' && !quoted) {
            if (!entry.empty()) entries.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) entries.push_back(std::move(entry));
    return entries;
}

// Each entry gets the prefix, and is also wrapped in quotes when quote is set. For example, prefix
// "-I" and entry inc give -I"inc". An entry that is already quoted gets a second pair.
std::vector<std::string> PropertyLookup::list(const ProjectElement& node, const PropertyClass& cls,
                                              std::string_view configuration, const ListOptions& options) {
    std::vector<std::string> entries = splitValue(value(node, cls, configuration), options.quoteAware);
    for (auto& entry : entries)
        entry = options.quote ? options.prefix + "\"" + entry + "\"" : options.prefix + entry;
    return entries;
}

}  // namespace orrin
