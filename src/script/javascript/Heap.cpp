#include "script/javascript/Heap.h"

#include "script/javascript/ESString.h"

#include <algorithm>

namespace orrin::js {

namespace {

// The stress build collects at every safe point, so that a cell the machine
// or a built-in forgot to root is freed at once and its next use is a
// sanitizer report rather than a rare corruption. Only this file reads the
// define (the test build relies on that).
#ifdef ORRIN_JS_GC_STRESS
constexpr bool kCollectAtEverySafePoint = true;
#else
constexpr bool kCollectAtEverySafePoint = false;
#endif

}  // namespace

Heap::Heap() {
    scheduleNextCollection();
}

void Tracer::push(GcCell* cell) {
    cell->gcMarked_ = true;
    work_.push_back(cell);
}

Heap::~Heap() {
    while (cells_) {
        GcCell* next = cells_->gcNext_;
        cells_->~GcCell();
        ::operator delete(cells_);
        cells_ = next;
    }
}

void Heap::link(GcCell* cell, size_t bytes) {
    cell->gcNext_ = cells_;
    cell->gcBytes_ = uint32_t(std::min<size_t>(bytes, UINT32_MAX));
    cells_ = cell;
    ++cellCount_;
    allocatedSinceCollection_ += bytes;
}

size_t Heap::collect(Tracer& tracer) {
    while (!tracer.work_.empty()) {
        GcCell* cell = tracer.work_.back();
        tracer.work_.pop_back();
        cell->trace(tracer);
    }
    size_t live = 0;
    GcCell** link = &cells_;
    while (GcCell* cell = *link) {
        if (cell->gcMarked_) {
            cell->gcMarked_ = false;
            live += cell->gcBytes_ + cell->externalBytes();
            link = &cell->gcNext_;
        } else {
            *link = cell->gcNext_;
            cell->~GcCell();
            ::operator delete(cell);
            --cellCount_;
        }
    }
    liveAfterCollection_ = live;
    allocatedSinceCollection_ = 0;
    scheduleNextCollection();
    return live;
}

void Heap::scheduleNextCollection() {
    // Collect again once as much again as survived has been allocated, so
    // the cost of marking stays proportional to allocation. Under a limit,
    // collect after half the remaining room: the intervals shrink
    // geometrically, so reaching the limit costs few collections.
    size_t live = liveAfterCollection_;
    threshold_ = std::max<size_t>(size_t(8) << 20, live);
    if (memoryLimit_) {
        size_t room = memoryLimit_ > live ? memoryLimit_ - live : 0;
        threshold_ = std::min(threshold_, std::max<size_t>(room / 2, 64 << 10));
    }
    if (kCollectAtEverySafePoint) threshold_ = 0;
}

ESString* ESString::create(Heap& heap, std::u16string_view text) {
    if (text.size() > kMaxLength) throw std::bad_alloc();
    size_t bytes = sizeof(ESString) + text.size() * sizeof(char16_t);
    void* memory = ::operator new(bytes);
    auto* chars = reinterpret_cast<char16_t*>(static_cast<ESString*>(memory) + 1);
    auto* s = new (memory) ESString(chars, uint32_t(text.size()), nullptr);
    if (!text.empty()) std::copy(text.begin(), text.end(), chars);
    heap.link(s, bytes);
    return s;
}

// The characters behind strings built by appending: `used` of them written,
// room for `capacity`, stored after the object.
class ESString::Buffer final : public GcCell {
public:
    explicit Buffer(uint32_t capacity) : capacity(capacity) {}
    char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
    uint32_t used = 0;
    const uint32_t capacity;
};

ESString* ESString::concat(Heap& heap, ESString* leftCell, std::u16string_view left,
                           std::u16string_view right) {
    const size_t length = left.size() + right.size();
    if (length > kMaxLength) throw std::bad_alloc();
    Buffer* buffer = leftCell ? leftCell->buffer_ : nullptr;
    if (buffer && leftCell->length_ == buffer->used && buffer->capacity - buffer->used >= right.size()) {
        // The left operand is the buffer's last word so far: append in place.
        std::copy(right.begin(), right.end(), buffer->chars() + buffer->used);
    } else {
        // Room for half as much again, so that a run of appends copies each
        // character a constant number of times on average.
        size_t capacity = std::min(kMaxLength, length + length / 2 + 16);
        size_t bytes = sizeof(Buffer) + capacity * sizeof(char16_t);
        void* memory = ::operator new(bytes);
        buffer = new (memory) Buffer(uint32_t(capacity));
        heap.link(buffer, bytes);
        std::copy(left.begin(), left.end(), buffer->chars());
        std::copy(right.begin(), right.end(), buffer->chars() + left.size());
    }
    buffer->used = uint32_t(length);
    void* memory = ::operator new(sizeof(ESString));
    auto* s = new (memory) ESString(buffer->chars(), uint32_t(length), buffer);
    heap.link(s, sizeof(ESString));
    return s;
}

void ESString::trace(Tracer& tracer) {
    tracer.mark(buffer_);
}

size_t ESString::hash() const {
    if (!hashed_) {
        uint32_t h = 2166136261u;
        for (char16_t c : view()) h = (h ^ c) * 16777619u;
        hash_ = h;
        hashed_ = true;
    }
    return hash_;
}

}  // namespace orrin::js
