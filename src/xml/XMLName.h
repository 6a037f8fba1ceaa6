// The name of an element or attribute. A document's names are stored once
// in its arena and shared by all its elements, so a name costs one pointer
// per use; a name set through the API or copied out of a tree owns its text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace orrin {

class XMLName {
public:
    XMLName() : bits_(reinterpret_cast<uintptr_t>(&emptyText()) | kPermanent) {}
    XMLName(std::string text)
        : bits_(reinterpret_cast<uintptr_t>(new std::string(std::move(text))) | kOwned) {}
    XMLName(std::string_view text) : XMLName(std::string(text)) {}
    XMLName(const char* text) : XMLName(std::string(text)) {}

    // A name whose text lives in storage that outlasts this name: an arena
    // that the holder keeps alive, or a constant.
    static XMLName shared(const std::string& text) { return XMLName(&text, 0); }
    static XMLName permanent(const std::string& text) { return XMLName(&text, kPermanent); }

    // A copy owns its text unless the text is a constant, so that a copy
    // taken out of a tree stays valid when the tree goes.
    XMLName(const XMLName& other) : bits_(other.isPermanent() ? other.bits_ : ownedCopy(other.str())) {}
    XMLName(XMLName&& other) noexcept : bits_(std::exchange(other.bits_, XMLName().bits_)) {}
    XMLName& operator=(const XMLName& other) {
        if (this != &other) *this = XMLName(other);
        return *this;
    }
    XMLName& operator=(XMLName&& other) noexcept {
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~XMLName() {
        if (bits_ & kOwned) delete pointer();
    }

    const std::string& str() const { return *pointer(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }

    // True when the text belongs to this name alone.
    bool ownsText() const { return bits_ & kOwned; }

    // Makes the name own its text (used when it leaves its arena).
    void detach() {
        if (!(bits_ & (kOwned | kPermanent))) bits_ = ownedCopy(str());
    }

    friend bool operator==(const XMLName& a, const XMLName& b) {
        return a.pointer() == b.pointer() || a.str() == b.str();
    }
    friend bool operator==(const XMLName& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend bool operator==(const XMLName& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const XMLName& a, const char* b) { return a.str() == b; }
    friend std::string operator+(const XMLName& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(std::string a, const XMLName& b) { return a += b.str(); }
    friend std::string operator+(const char* a, const XMLName& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const XMLName& name) { return out << name.str(); }

private:
    static constexpr uintptr_t kOwned = 1;
    static constexpr uintptr_t kPermanent = 2;
    static constexpr uintptr_t kFlags = kOwned | kPermanent;

    XMLName(const std::string* text, uintptr_t flags) : bits_(reinterpret_cast<uintptr_t>(text) | flags) {}
    static uintptr_t ownedCopy(const std::string& text) {
        return reinterpret_cast<uintptr_t>(new std::string(text)) | kOwned;
    }
    static const std::string& emptyText() {
        static const std::string empty;
        return empty;
    }
    bool isPermanent() const { return bits_ & kPermanent; }
    const std::string* pointer() const { return reinterpret_cast<const std::string*>(bits_ & ~kFlags); }

    uintptr_t bits_;
};

}  // namespace orrin
