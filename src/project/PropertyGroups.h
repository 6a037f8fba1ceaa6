// Property groups: an enumeration property whose values each stand for a set
// of property settings and files, read from a project's property groups file.
#pragma once

#include "project/PropertyClass.h"

#include <memory>
#include <string>
#include <vector>

namespace orrin {

class ProjectElement;
class XMLElement;

class PropertyValueGroupClass : public PropertyClass {
public:
    struct PropertySetting {
        std::string name;
        std::string value;
        std::string configuration;
    };
    struct FileSetting {
        std::string fileName;
        std::string name;
        std::string folder;
    };
    struct Entry {
        std::string value;  // the entry's name, or name "~~" family
        std::vector<PropertySetting> properties;
        std::vector<FileSetting> files;
    };

    // A class from a "group" element with its "groupEntry" children.
    explicit PropertyValueGroupClass(const XMLElement& group);
    const std::string& page() const { return page_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* entry(std::string_view value) const;

    // Every group of a property groups file; throws HException (or the XML
    // layer's XMLException) when the file cannot be read.
    static std::vector<std::unique_ptr<PropertyValueGroupClass>> load(const std::string& path);
    // Every group at or below `root` (for example inside a "groups" element).
    static std::vector<std::unique_ptr<PropertyValueGroupClass>> groupsIn(const XMLElement& root);

private:
    std::string page_;
    std::vector<Entry> entries_;
};

// One chosen value of a group.
class PropertyValueGroupValue {
public:
    PropertyValueGroupValue(const PropertyValueGroupClass& group, std::string value);

    // Applies the entry's settings to `node` and adds its files to the
    // node's project (in the named folder, created when missing).
    // Throws HException when the value is not one of the group's.
    void apply(ProjectElement& node) const;
    // An HTML list of what the value sets.
    std::string description() const;

private:
    const PropertyValueGroupClass::Entry& entry() const;
    const PropertyValueGroupClass& group_;
    std::string value_;
};

}  // namespace orrin
