/*
 * Converts between property type numbers and the type names used in XML definitions, and builds a
 * PropertyClass from a definition element. fromXML checks the name and type first and throws
 * HException when either is bad. It then builds the class from the remaining attributes. Range,
 * order and special value are set after construction through setters.
 */
#include "project/PropertyClass.h"

#include "project/ProjectElement.h"
#include "xml/XMLElement.h"

#include <cstdlib>

namespace orrin {
namespace {

struct TypeName {
    int type;
    const char* name;
};
// propertyTypeOfName and propertyTypeName both scan this table in order and take the first match.
const TypeName kTypeNames[] = {
    {kBooleanProperty, "Boolean"},
    {kIntegerProperty, "Integer"},
    {kIntegerHexProperty, "IntegerHex"},
    {kIntegerRangeProperty, "IntegerRange"},
    {kStringProperty, "String"},
    {kFileNameProperty, "FileName"},
    {kProjFileNameProperty, "ProjFileName"},
    {kStringListProperty, "StringList"},
    {kDirPathProperty, "DirPath"},
    {kDirPathListProperty, "DirPathList"},
    {kEnumerationProperty, "Enumeration"},
    {kColorProperty, "Color"},
    {kFontProperty, "Font"},
    {kFixedPitchFontProperty, "FixedPitchFont"},
    {kCustomProperty, "Custom"},
    {kJavaScriptProperty, "JavaScript"},
};

// A missing or empty attribute gives 0. Base 0 lets strtoll read decimal, "0x" hex and
// leading-zero octal, so "0x1F" gives 31 and "010" gives 8. Text with no leading digits gives 0.
// Overflow clamps to the long long limits.
long long parseInteger(const XMLValue* text) {
    if (!text || text->empty()) return 0;
    return std::strtoll(text->str().c_str(), nullptr, 0);
}

}  // namespace

int propertyTypeOfName(std::string_view name) {
    for (const auto& t : kTypeNames)
        if (name == t.name) return t.type;
    return -1;
}

const char* propertyTypeName(int type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    // An unknown type gives an empty string rather than null, so the result can always be used as
    // a C string.
    return "";
}

PropertyClass::PropertyClass(std::string name, int type, std::string group, std::string category,
                             std::string displayName, std::string help, std::string defaultValue, bool flag,
                             std::vector<std::string> enumeration)
    : name_(std::move(name)),
      category_(std::move(category)),
      displayName_(std::move(displayName)),
      help_(std::move(help)),
      defaultValue_(std::move(defaultValue)),
      group_(std::move(group)),
      flag_(flag),
      type_(type),
      enumeration_(std::move(enumeration)) {}

std::vector<std::string> PropertyClass::enumerationValues() const {
    // A boolean that has its own list returns that list unchanged. The result is a copy either
    // way.
    if (type_ == kBooleanProperty && enumeration_.empty()) return {"Yes", "No"};
    return enumeration_;
}

std::unique_ptr<PropertyClass> PropertyClass::fromXML(const XMLElement& element) {
    auto text = [&](const char* attribute) {
        const XMLValue* value = element.attributeValue(attribute);
        return value ? value->str() : std::string();
    };
    std::string name = text("name");
    // The name is checked before the type so that the type error message can name the property.
    if (name.empty()) throw HException("property definition without a name");
    int type = propertyTypeOfName(text("type"));
    if (type < 0) throw HException("unknown property type \"" + text("type") + "\" of " + name);
    // The "group" attribute fills both group and category, so the two are always equal for XML
    // classes. The flag is always false here.
    auto cls =
        std::make_unique<PropertyClass>(name, type, text("group"), text("group"), text("short"), text("long"),
                                        text("default"), false, splitList(text("enumeration")));
    // When minimum or maximum is absent, that bound is 0.
    cls->setRange(parseInteger(element.attributeValue("minimum")),
                  parseInteger(element.attributeValue("maximum")));
    // The order is read as a long long and narrowed to int.
    cls->setOrder(int(parseInteger(element.attributeValue("order"))));
    cls->setSpecialValue(text("specialvalue"));
    return cls;
}

}  // namespace orrin
