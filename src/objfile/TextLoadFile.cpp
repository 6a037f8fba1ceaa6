/*
 * Shared reading machinery of the text image formats. TextLineReader serves the file from one
 * buffer as fixed-capacity lines; readLines hands each line to a format's handler, tells the
 * SectionBuilder its line number and appends that number to any HException. Handlers fill runs
 * from SectionBuilder::append, and finish then trims the sections and warns of overlaps.
 */
#include "objfile/TextLoadFile.h"

#include "base/HException.h"

#include <algorithm>
#include <cstring>

namespace orrin {

void throwInvalidHexByte() {
    throw HException("invalid ASCII encoded byte");
}

namespace {
constexpr size_t kReadChunk = 256 * 1024;
}

TextLineReader::TextLineReader(const std::string& path, size_t lineCapacity)
    : path_(path), maxLine_(lineCapacity - 1), buffer_(kReadChunk + lineCapacity) {
    file_ = std::fopen(path.c_str(), "r");
    if (!file_) throw HException("cannot open " + path);
}

TextLineReader::~TextLineReader() {
    close();
}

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
    // Read until a whole line fits or the file ends, so that a line without a
    // line feed shorter than the capacity is known to end the file.
    while (!atEof_ && end_ < buffer_.size()) {
        size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += n;
        // Stops as soon as a whole line is buffered rather than filling the buffer.
        if (n != 0 && end_ - begin_ >= maxLine_) break;
        if (n != 0) continue;
        if (std::ferror(file_)) throw HException("cannot read " + path_);  // a directory, say
        atEof_ = true;
    }
}

bool TextLineReader::next(std::string_view& line) {
    // Reads more only when less than a full line remains buffered.
    if (end_ - begin_ < maxLine_ && !atEof_) refill();
    if (begin_ == end_) return false;
    size_t window = std::min(maxLine_, end_ - begin_);
    const char* start = buffer_.data() + begin_;
    const void* feed = std::memchr(start, '\n', window);
    // Without a feed in the window, the piece is maxLine_ long or the rest of the file: at
    // capacity 64, a 100-character line comes as 63 characters, then 38 with the feed.
    size_t length = feed ? size_t(static_cast<const char*>(feed) - start) + 1 : window;
    line = std::string_view(start, length);
    begin_ += length;
    unterminated_ = !feed && atEof_ && begin_ == end_;
    return true;
}

uint8_t* SectionBuilder::append(uint64_t address, uint32_t n) {
    // Summed in 64 bits: 32 bytes at 0xFFFFFFF0 would end at 0x100000010, so they throw.
    if (address + n > (uint64_t(1) << 32)) throw HException("record wraps past address 0xFFFFFFFF");
    // Only a run starting exactly at the current section's end extends it; any other run starts a
    // new section.
    bool continues = current_ && uint64_t(current_->address()) + current_->size() == address;
    if (continues && uint64_t(current_->size()) + n > UINT32_MAX)
        throw HException("section larger than 4 GiB");
    if (continues) {
        origins_.back().lastLine = line_;
    } else {
        auto section = std::make_unique<ExpandingLoadFileSection>("", uint32_t(address));
        current_ = section.get();
        built_.push_back(current_);
        origins_.push_back({line_, line_});
        sections_.push_back(std::move(section));
    }
    return current_->append(n);
}

namespace {

constexpr size_t kMaxOverlapWarnings = 10;

std::string linesText(int first, int last) {
    return first == last ? "line " + std::to_string(first)
                         : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

void SectionBuilder::finish(std::vector<std::string>& warnings) {
    for (auto* section : built_) section->shrinkToFit();
    // Sweep the sections in address order against the one reaching furthest
    // so far: each section that starts inside it overlaps it.
    std::vector<size_t> order(built_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return built_[a]->address() < built_[b]->address(); });
    auto endOf = [&](size_t i) { return uint64_t(built_[i]->address()) + built_[i]->size(); };
    size_t overlaps = 0;
    // reach is the index of the section ending furthest so far, starting from the lowest address.
    for (size_t k = 1, reach = order.empty() ? 0 : order[0]; k < order.size(); ++k) {
        const size_t i = order[k];
        if (built_[i]->address() < endOf(reach)) {
            if (++overlaps <= kMaxOverlapWarnings) {
                // Earlier lines first.
                size_t a = origins_[reach].firstLine <= origins_[i].firstLine ? reach : i;
                size_t b = a == i ? reach : i;
                auto describe = [&](size_t s) {
                    return linesText(origins_[s].firstLine, origins_[s].lastLine) + " (" +
                           formatLoadRange(built_[s]->address(), endOf(s)) + ")";
                };
                warnings.push_back("overlapping data at " +
                                   formatLoadRange(built_[i]->address(), std::min(endOf(i), endOf(reach))) +
                                   ": " + describe(a) + " and " + describe(b));
            }
        }
        // A long section thus keeps catching later sections that start inside it.
        if (endOf(i) > endOf(reach)) reach = i;
    }
    if (overlaps > kMaxOverlapWarnings)
        warnings.push_back(std::to_string(overlaps - kMaxOverlapWarnings) + " more overlaps not shown");
}

void TextLoadFile::readLines(const std::string& path, size_t lineCapacity, SectionBuilder& builder,
                             const std::function<bool(const Line&)>& handleLine,
                             const std::function<void()>& atEnd) {
    TextLineReader reader(path, lineCapacity);
    int lineNumber = 1;
    try {
        std::string_view text;
        bool stopped = false;
        while (!stopped && reader.next(text)) {
            builder.setLine(lineNumber);
            stopped = !handleLine(Line{text, reader.unterminated()});
            if (!stopped) ++lineNumber;
        }
        if (!stopped) atEnd();
    } catch (const HException& e) {
        // The builder is not finished here, so no overlap warnings follow a failed read.
        reader.close();
        throw HException(e.message() + " : line " + std::to_string(lineNumber));
    }
    reader.close();
    builder.finish(warnings_);
}

}  // namespace orrin
