// The value of an attribute. Values read from a document are stored in its
// arena (one copy of the bytes, no allocation of their own); a value set
// through the API, or copied out of a tree, owns its bytes. Either way it
// reads as a std::string_view.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orrin {

class XMLValue {
public:
    XMLValue() = default;
    XMLValue(std::string_view text) { setOwned(text); }
    XMLValue(const std::string& text) : XMLValue(std::string_view(text)) {}
    XMLValue(const char* text) : XMLValue(std::string_view(text)) {}

    // A value whose bytes live in storage that outlasts it (an arena that
    // the holder keeps alive).
    static XMLValue shared(std::string_view text) {
        XMLValue value;
        value.data_ = text.data();
        value.size_ = checkedSize(text.size());
        return value;
    }

    // A copy owns its bytes, so that it stays valid when the tree goes.
    XMLValue(const XMLValue& other) { setOwned(other.view()); }
    XMLValue(XMLValue&& other) noexcept
        : data_(std::exchange(other.data_, "")),
          size_(std::exchange(other.size_, 0)),
          owned_(std::exchange(other.owned_, false)) {}
    XMLValue& operator=(const XMLValue& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    XMLValue& operator=(XMLValue&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(owned_, other.owned_);
        return *this;
    }
    ~XMLValue() { release(); }

    void assign(std::string_view text) {
        XMLValue copy(text);
        *this = std::move(copy);
    }

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    // A copy, for the many callers that keep or pass on a std::string.
    operator std::string() const { return str(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_; }

    // True when the bytes belong to this value alone.
    bool ownsText() const { return owned_; }
    // Makes the value own its bytes (used when it leaves its arena).
    void detach() {
        if (!owned_) setOwned(view());
    }

    friend bool operator==(const XMLValue& a, std::string_view b) { return a.view() == b; }
    friend std::string operator+(std::string a, const XMLValue& b) { return a.append(b.view()); }
    friend std::string operator+(const XMLValue& a, std::string_view b) { return a.str().append(b); }
    friend std::ostream& operator<<(std::ostream& out, const XMLValue& value) { return out << value.view(); }

private:
    static uint32_t checkedSize(size_t size) {
        if (size > UINT32_MAX) throw std::length_error("XML attribute value too long");
        return uint32_t(size);
    }
    void setOwned(std::string_view text) {
        const uint32_t size = checkedSize(text.size());
        char* copy = nullptr;
        if (size) {
            copy = new char[size];
            std::memcpy(copy, text.data(), size);
        }
        release();
        data_ = copy ? copy : "";
        size_ = size;
        owned_ = copy != nullptr;
    }
    void release() {
        if (owned_) delete[] data_;
        owned_ = false;
    }

    const char* data_ = "";
    uint32_t size_ = 0;
    bool owned_ = false;
};

}  // namespace orrin
