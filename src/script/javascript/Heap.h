// The garbage-collected heap: a non-moving, tracing mark-and-sweep collector.
//
// Every string, object, function, activation and enumerator is a GcCell
// allocated through Heap::make. Cells never move, so raw pointers to them stay
// valid as long as the cell is reachable from a root. Collection happens only
// at the machine's safe points (calls, backward jumps) or through
// ESContext::collectGarbage(); allocation itself never collects. The roots
// are listed in ESContext.h.
#pragma once

#include "script/javascript/Value.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace orrin::js {

class Tracer;

class GcCell {
public:
    GcCell(const GcCell&) = delete;
    GcCell& operator=(const GcCell&) = delete;
    virtual ~GcCell() = default;

    // Reports every Value and cell this cell holds in C++ members. A subclass
    // that holds any must override it and call its base class's trace.
    virtual void trace(Tracer&) {}
    // Memory the cell owns outside itself (vector storage), for the heap's
    // accounting.
    virtual size_t externalBytes() const { return 0; }

protected:
    GcCell() = default;

private:
    friend class Heap;
    friend class Tracer;
    GcCell* gcNext_ = nullptr;
    uint32_t gcBytes_ = 0;
    bool gcMarked_ = false;
};

// Marks cells reachable from the values reported to it. Marking uses an
// explicit work list, so deep object graphs cannot overflow the native stack.
class Tracer {
public:
    void mark(GcCell* cell) {
        if (cell && !cell->gcMarked_) push(cell);
    }
    void mark(const Value& v) {
        if (v.isCell()) mark(v.asCell());
    }
    template <class Range>
    void markAll(const Range& values) {
        for (const Value& v : values) mark(v);
    }

private:
    friend class Heap;
    void push(GcCell* cell);
    std::vector<GcCell*> work_;
};

class Heap {
public:
    Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    ~Heap();

    // Allocates a cell. The new cell is not a root: store it somewhere
    // reachable (or hold it in a Rooted) before the next safe point.
    template <class T, class... Args>
    T* make(Args&&... args) {
        void* memory = ::operator new(sizeof(T));
        T* cell;
        try {
            cell = new (memory) T(std::forward<Args>(args)...);
        } catch (...) {
            ::operator delete(memory);
            throw;
        }
        link(cell, sizeof(T));
        return cell;
    }

    ESString* makeString(std::u16string_view text);

    // Memory a cell owns outside itself (vector storage); counts towards the
    // next collection and the memory limit.
    void noteExternalAllocation(size_t bytes) { allocatedSinceCollection_ += bytes; }

    bool wantsCollection() const { return allocatedSinceCollection_ >= threshold_; }
    // After a collection: the live data has (all but) reached the limit.
    bool overMemoryLimit() const {
        return memoryLimit_ && liveAfterCollection_ > memoryLimit_ - memoryLimit_ / 64;
    }
    // A block of `bytes` on top of the live data would pass the limit.
    bool wouldExceedLimit(size_t bytes) const {
        return memoryLimit_ && (bytes > memoryLimit_ || liveAfterCollection_ > memoryLimit_ - bytes);
    }
    size_t liveBytesAfterLastCollection() const { return liveAfterCollection_; }
    size_t cellCount() const { return cellCount_; }

    // 0 = no limit. When the heap still exceeds it after a collection the
    // run stops with a fatal "out of memory".
    void setMemoryLimit(size_t bytes) {
        memoryLimit_ = bytes;
        scheduleNextCollection();
    }
    size_t memoryLimit() const { return memoryLimit_; }

    // Marks from `tracer` (which the caller has fed with the roots), then
    // frees every unmarked cell. Returns the bytes still live.
    size_t collect(Tracer& tracer);

private:
    friend class ESString;
    void link(GcCell* cell, size_t bytes);
    void scheduleNextCollection();

    GcCell* cells_ = nullptr;
    size_t cellCount_ = 0;
    size_t allocatedSinceCollection_ = 0;
    size_t liveAfterCollection_ = 0;
    size_t threshold_ = 0;  // set by scheduleNextCollection
    size_t memoryLimit_ = 0;
};

}  // namespace orrin::js
