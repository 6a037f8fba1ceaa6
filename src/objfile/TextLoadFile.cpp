#include "objfile/TextLoadFile.h"

#include "base/HException.h"

#include <cstring>

namespace orrin {

void throwInvalidHexByte() { throw HException("invalid ASCII encoded byte"); }

namespace {
constexpr size_t kReadChunk = 256 * 1024;
}

TextLineReader::TextLineReader(const std::string& path, size_t lineCapacity)
    : path_(path), maxLine_(lineCapacity - 1), buffer_(kReadChunk + lineCapacity) {
    file_ = std::fopen(path.c_str(), "r");
    if (!file_) throw HException("cannot open " + path);
}

TextLineReader::~TextLineReader() { close(); }

void TextLineReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    atEof_ = true;
}

void TextLineReader::refill() {
    // Keep the unread tail and read behind it.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (!atEof_ && end_ < buffer_.size()) {
        size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += n;
        if (n != 0) break;
        if (std::ferror(file_)) throw HException("cannot read " + path_);  // a directory, say
        atEof_ = true;
    }
}

bool TextLineReader::next(std::string_view& line) {
    if (end_ - begin_ < maxLine_ && !atEof_) refill();
    if (begin_ == end_) return false;
    size_t window = std::min(maxLine_, end_ - begin_);
    const char* start = buffer_.data() + begin_;
    const void* feed = std::memchr(start, '\n', window);
    size_t length = feed ? size_t(static_cast<const char*>(feed) - start) + 1 : window;
    line = std::string_view(start, length);
    begin_ += length;
    return true;
}

uint8_t* SectionBuilder::append(uint64_t address, uint32_t n) {
    if (address + n > (uint64_t(1) << 32)) throw HException("record wraps past address 0xFFFFFFFF");
    bool continues = current_ && uint64_t(current_->address()) + current_->size() == address;
    if (continues && uint64_t(current_->size()) + n > UINT32_MAX)
        throw HException("section larger than 4 GiB");
    if (!continues) {
        auto section = std::make_unique<ExpandingLoadFileSection>("", uint32_t(address));
        current_ = section.get();
        built_.push_back(current_);
        sections_.push_back(std::move(section));
    }
    return current_->append(n);
}

void SectionBuilder::finish() {
    for (auto* section : built_) section->shrinkToFit();
}

void TextLoadFile::readLines(const std::string& path, size_t lineCapacity,
                             const std::function<bool(std::string_view)>& handleLine,
                             const std::function<void()>& atEnd) {
    TextLineReader reader(path, lineCapacity);
    int lineNumber = 1;
    try {
        std::string_view line;
        while (reader.next(line)) {
            if (!handleLine(line)) return;
            ++lineNumber;
        }
        atEnd();
    } catch (const HException& e) {
        reader.close();
        throw HException(e.message() + " : line " + std::to_string(lineNumber));
    }
}

}  // namespace orrin
