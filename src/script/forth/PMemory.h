// Memory objects: arrays of cells with an allotted size. A data address is a
// memory object plus a cell index, so growing an object never invalidates it.
#pragma once

#include "script/forth/Cell.h"
#include "script/forth/ForthException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orrin::forth {

// Base of everything the dictionary owns that has a printable label.
class PLabel {
public:
    explicit PLabel(std::string label) : label_(std::move(label)) {}
    virtual ~PLabel() = default;
    const std::string& label() const { return label_; }

private:
    std::string label_;
};

class PMemory : public PLabel {
public:
    PMemory(std::string label, size_t cells, bool writable)
        : PLabel(std::move(label)), cells_(cells, Cell::integer(0)), writable_(writable) {}

    size_t allotted() const { return cells_.size(); }

    // The region is [0, allotted): the index equal to the size is outside.
    const Cell& fetch(int64_t index) const {
        if (index < 0 || static_cast<uint64_t>(index) >= cells_.size())
            throw ForthException(-9, "cell fetch outside allotted region");
        return cells_[static_cast<size_t>(index)];
    }
    Cell& storeSlot(int64_t index) {
        if (!writable_ || index < 0 || static_cast<uint64_t>(index) >= cells_.size())
            throw ForthException(-9, "cell store outside allotted region");
        return cells_[static_cast<size_t>(index)];
    }

protected:
    std::vector<Cell> cells_;
    bool writable_;
};

// Data space of CREATE and VARIABLE: `,` and ALLOT extend the latest one.
class PHMemory : public PMemory {
public:
    explicit PHMemory(std::string label) : PMemory(std::move(label), 0, true) {}
    void append(Cell cell) { cells_.push_back(std::move(cell)); }
    void allot(size_t count) { cells_.resize(cells_.size() + count, Cell::integer(0)); }
    void shrink(size_t count) { cells_.resize(count < cells_.size() ? cells_.size() - count : 0); }
};

// A fixed-size updatable object: the cell of a VALUE, system variables.
class PUMemory : public PMemory {
public:
    PUMemory(std::string label, Cell initial) : PMemory(std::move(label), 1, true) {
        cells_[0] = std::move(initial);
    }
    Cell& cell() { return cells_[0]; }
};

// A read-only object: the body of a CONSTANT can be fetched but never stored.
class PIMemory : public PMemory {
public:
    PIMemory(std::string label, Cell value) : PMemory(std::move(label), 1, false) {
        cells_[0] = std::move(value);
    }
};

}  // namespace orrin::forth
