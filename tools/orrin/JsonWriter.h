// A small streaming JSON writer for the --json output of listing commands.
//
// Values are written as they come; the writer places commas and checks only
// what it must to stay valid (strings are escaped, non-finite numbers become
// null). Typical use:
//
//   JsonWriter json(ctx.out());
//   json.beginObject();
//   json.key("file").value(path);
//   json.key("symbols").beginArray();
//   for (...) { json.beginObject(); json.key("name").value(name); json.endObject(); }
//   json.endArray();
//   json.endObject();
//   json.finish();   // newline after the document
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::cli {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }

    // The name of the next member of the current object.
    JsonWriter& key(std::string_view name) {
        separate();
        writeString(name);
        out_ << ':';
        afterKey_ = true;
        return *this;
    }

    JsonWriter& value(std::string_view text) {
        separate();
        writeString(text);
        return *this;
    }
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag) {
        separate();
        out_ << (flag ? "true" : "false");
        return *this;
    }
    JsonWriter& value(int64_t number) {
        separate();
        out_ << number;
        return *this;
    }
    JsonWriter& value(uint64_t number) {
        separate();
        out_ << number;
        return *this;
    }
    JsonWriter& value(int number) { return value(int64_t(number)); }
    JsonWriter& value(unsigned number) { return value(uint64_t(number)); }
    JsonWriter& value(double number) {
        separate();
        if (!std::isfinite(number)) {
            out_ << "null";
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", number);
            out_ << text;
        }
        return *this;
    }
    JsonWriter& null() {
        separate();
        out_ << "null";
        return *this;
    }
    // A value that may be missing: null when it is.
    template <class T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }

    // Ends the document with a line feed, as every command's output does.
    void finish() { out_ << '\n'; }

private:
    JsonWriter& open(char bracket) {
        separate();
        out_ << bracket;
        first_.push_back(true);
        return *this;
    }
    JsonWriter& close(char bracket) {
        out_ << bracket;
        if (!first_.empty()) first_.pop_back();
        return *this;
    }
    // A comma before every element but the first, none after a key.
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ << ',';
        first_.back() = false;
    }
    // The length of the well-formed UTF-8 sequence at `i`, 0 when the byte
    // there starts none.
    static size_t utf8Length(std::string_view text, size_t i) {
        unsigned char lead = text[i];
        size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return 0;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
        unsigned char second = text[i + 1];
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;  // overlong, surrogate or past U+10FFFF
        return length;
    }

    // Control characters are escaped; so are bytes that are not UTF-8 (a
    // file name in another encoding), as the character of the same number,
    // so the document stays valid JSON.
    void writeString(std::string_view text) {
        out_ << '"';
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = text[i];
            if (c >= 0x80) {
                if (size_t length = utf8Length(text, i)) {
                    out_ << text.substr(i, length);
                    i += length - 1;
                } else {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out_ << escape;
                }
                continue;
            }
            switch (c) {
                case '"':
                    out_ << "\\\"";
                    break;
                case '\\':
                    out_ << "\\\\";
                    break;
                case '\n':
                    out_ << "\\n";
                    break;
                case '\r':
                    out_ << "\\r";
                    break;
                case '\t':
                    out_ << "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", c);
                        out_ << escape;
                    } else {
                        out_ << char(c);
                    }
            }
        }
        out_ << '"';
    }

    std::ostream& out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

}  // namespace orrin::cli
