// Types named in expressions (casts and sizeof). The parser builds them from
// their spelling; the evaluation context gives them meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orrin {

class BaseType {
public:
    virtual ~BaseType() = default;
    // The C spelling, e.g. "unsigned int", "struct node*", "char[16]".
    virtual std::string name() const = 0;
};

// A C base type phrase: "unsigned long long", "const char", "int".
class SimpleType : public BaseType {
public:
    explicit SimpleType(std::string phrase) : phrase_(std::move(phrase)) {}
    std::string name() const override { return phrase_; }
    const std::string& phrase() const { return phrase_; }

private:
    std::string phrase_;
};

// A type the context knows by name (typedefs, classes, template instances),
// possibly scoped ("ns::T") and with qualifiers in front.
class UserType : public BaseType {
public:
    explicit UserType(std::string typeName) : typeName_(std::move(typeName)) {}
    std::string name() const override { return typeName_; }
    const std::string& typeName() const { return typeName_; }

private:
    std::string typeName_;
};

class StructType : public BaseType {
public:
    explicit StructType(std::string tag) : tag_(std::move(tag)) {}
    std::string name() const override { return "struct " + tag_; }
    const std::string& tag() const { return tag_; }

private:
    std::string tag_;
};

// "register NAME": the layout of a named peripheral or core register.
class RegisterType : public BaseType {
public:
    explicit RegisterType(std::string registerName) : registerName_(std::move(registerName)) {}
    std::string name() const override { return "register " + registerName_; }
    const std::string& registerName() const { return registerName_; }

private:
    std::string registerName_;
};

class PointerType : public BaseType {
public:
    explicit PointerType(std::shared_ptr<const BaseType> target) : target_(std::move(target)) {}
    std::string name() const override { return target_->name() + "*"; }
    const BaseType& target() const { return *target_; }

private:
    std::shared_ptr<const BaseType> target_;
};

class ArrayType : public BaseType {
public:
    ArrayType(std::shared_ptr<const BaseType> element, std::uint64_t length)
        : element_(std::move(element)), length_(length) {}
    std::string name() const override { return element_->name() + "[" + std::to_string(length_) + "]"; }
    const BaseType& element() const { return *element_; }
    std::uint64_t length() const { return length_; }

private:
    std::shared_ptr<const BaseType> element_;
    std::uint64_t length_;
};

}  // namespace orrin
