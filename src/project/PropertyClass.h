// The description of one property: its name (the key in property maps and
// project files), type, category, display name, help text and default.
#pragma once

#include "base/HException.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class XMLElement;

enum PropertyType : int {
    kBooleanProperty = 0,
    kIntegerProperty = 1,
    kIntegerHexProperty = 2,
    kIntegerRangeProperty = 3,
    kStringProperty = 4,
    kFileNameProperty = 5,
    kProjFileNameProperty = 6,
    kStringListProperty = 7,
    kDirPathProperty = 8,
    kDirPathListProperty = 9,
    kEnumerationProperty = 10,
    kColorProperty = 11,
    kFontProperty = 12,
    kFixedPitchFontProperty = 13,
    kCustomProperty = 14,
    kJavaScriptProperty = 15,
    kCommandLineProperty = 16,
    kOutputLogFileProperty = 18,
};

// The type of a type name used in XML definitions ("Boolean", ...); -1 when
// unknown. The command-line and log-file types have no name.
int propertyTypeOfName(std::string_view name);
const char* propertyTypeName(int type);

class PropertyClass {
public:
    PropertyClass(std::string name, int type, std::string group, std::string category,
                  std::string displayName, std::string help, std::string defaultValue, bool flag = false,
                  std::vector<std::string> enumeration = {});
    virtual ~PropertyClass() = default;

    // A class from an XML definition: attributes "name", "type", "group",
    // "short", "long", "default", "minimum", "maximum", "enumeration" (";"
    // separated), "specialvalue" and "order". Throws HException on an
    // unknown type or a missing name.
    static std::unique_ptr<PropertyClass> fromXML(const XMLElement& element);

    virtual std::string helpText() const { return help_; }
    // "Yes" and "No" for a boolean registered without its own list.
    virtual std::vector<std::string> enumerationValues() const;
    // True for the classes that stand for build macros.
    virtual bool isMacro() const { return false; }

    const std::string& name() const { return name_; }
    int type() const { return type_; }
    bool isList() const { return type_ == kStringListProperty; }
    const std::string& group() const { return group_; }
    const std::string& category() const { return category_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& defaultValue() const { return defaultValue_; }
    bool flag() const { return flag_; }
    long long minimum() const { return minimum_; }
    long long maximum() const { return maximum_; }
    int order() const { return order_; }
    const std::string& specialValue() const { return specialValue_; }

    void setEnumeration(std::vector<std::string> values) { enumeration_ = std::move(values); }
    void setRange(long long minimum, long long maximum) {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    void setOrder(int order) { order_ = order; }
    void setSpecialValue(std::string value) { specialValue_ = std::move(value); }

private:
    std::string name_;
    std::string category_;
    std::string displayName_;
    std::string help_;
    std::string defaultValue_;
    std::string specialValue_;
    std::string group_;
    bool flag_;
    int type_;
    std::vector<std::string> enumeration_;
    long long minimum_ = 0;
    long long maximum_ = 0;
    int order_ = 0;
};

// A build macro listed like a property so that editors can show it; its
// value is set by the build engine.
class MacroPropertyClass : public PropertyClass {
public:
    MacroPropertyClass(std::string name, std::string description)
        : PropertyClass(std::move(name), kStringProperty, "Macros", "Build Macros", {},
                        std::move(description), {}) {}
    bool isMacro() const override { return true; }
};

}  // namespace orrin
