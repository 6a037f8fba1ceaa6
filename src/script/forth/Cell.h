// A typed stack item or memory cell. Cells are 16 bytes; strings are shared,
// reference-counted and immutable, so copying a cell never copies text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace orrin::forth {

class pcode;
class PMemory;

enum class CellTag : int32_t {
    Empty = 0,
    DataAddress = 1,
    CodeAddress = 2,
    Integer = 3,
    Float = 4,
    // 5 is never created by the built-in words; every typed access rejects it.
    String = 6,
};

struct SharedText {
    uint32_t refs;
    std::string text;
};

class Cell {
public:
    Cell() : tag_(CellTag::Empty), index_(0), i_(0) {}
    Cell(const Cell& other) : tag_(other.tag_), index_(other.index_), i_(other.i_) {
        if (tag_ == CellTag::String) ++str_->refs;
    }
    Cell(Cell&& other) noexcept : tag_(other.tag_), index_(other.index_), i_(other.i_) {
        other.tag_ = CellTag::Empty;
    }
    Cell& operator=(const Cell& other) {
        if (other.tag_ == CellTag::String) ++other.str_->refs;
        release();
        tag_ = other.tag_;
        index_ = other.index_;
        i_ = other.i_;
        return *this;
    }
    Cell& operator=(Cell&& other) noexcept {
        if (this != &other) {
            release();
            tag_ = other.tag_;
            index_ = other.index_;
            i_ = other.i_;
            other.tag_ = CellTag::Empty;
        }
        return *this;
    }
    ~Cell() { release(); }
    // Exchanges two cells as they are: no reference changes hands.
    void swap(Cell& other) noexcept {
        std::swap(tag_, other.tag_);
        std::swap(index_, other.index_);
        std::swap(i_, other.i_);
    }

    static Cell integer(int64_t value) {
        Cell c;
        c.setInteger(value);
        return c;
    }
    static Cell floating(double value) {
        Cell c;
        c.tag_ = CellTag::Float;
        c.f_ = value;
        return c;
    }
    static Cell code(pcode* word) {
        Cell c;
        c.tag_ = CellTag::CodeAddress;
        c.code_ = word;
        return c;
    }
    static Cell dataAddress(PMemory* memory, int32_t index) {
        Cell c;
        c.tag_ = CellTag::DataAddress;
        c.mem_ = memory;
        c.index_ = index;
        return c;
    }
    static Cell string(std::string text);

    CellTag tag() const { return tag_; }
    bool isInteger() const { return tag_ == CellTag::Integer; }
    bool isString() const { return tag_ == CellTag::String; }

    // Typed access; each throws the -9 / -24 error of its type when the tag differs.
    int64_t asInteger() const;
    double asFloat() const;
    const std::string& asString() const;
    pcode* asCode() const {
        if (tag_ != CellTag::CodeAddress) [[unlikely]]
            notCode();
        return code_;
    }
    PMemory* memory() const;  // data address: the memory object
    int32_t index() const;    // data address: the cell index

    // Unchecked access for the interpreter's fast paths (tag already tested).
    int64_t rawInteger() const { return i_; }
    void setInteger(int64_t value) {
        if (tag_ == CellTag::String) release();
        tag_ = CellTag::Integer;
        i_ = value;
    }
    // The cell already holds an integer: only the value changes.
    void overwriteInteger(int64_t value) { i_ = value; }
    void moveIndex(int64_t delta) {  // data address plus integer
        // An index that leaves the 32-bit range can never be inside a region;
        // saturate so that a later access reports it instead of wrapping back in.
        int64_t moved = delta > INT32_MAX   ? int64_t(INT32_MAX)
                        : delta < INT32_MIN ? int64_t(INT32_MIN)
                                            : delta;
        moved += index_;
        index_ = static_cast<int32_t>(moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : moved);
    }
    void setDataAddress(PMemory* memory, int32_t index) {
        if (tag_ == CellTag::String) release();
        tag_ = CellTag::DataAddress;
        mem_ = memory;
        index_ = index;
    }
    bool isDataAddress() const { return tag_ == CellTag::DataAddress; }
    PMemory* rawMemory() const { return mem_; }
    int32_t rawIndex() const { return index_; }

    // Typed equality: same tag and same value (strings by text).
    bool sameAs(const Cell& other) const;
    // The text `.` prints (without the trailing space).
    std::string display() const;

private:
    [[noreturn]] static void notCode();
    void release() {
        if (tag_ == CellTag::String) {
            if (--str_->refs == 0) delete str_;
            tag_ = CellTag::Empty;
        }
    }

    CellTag tag_;
    int32_t index_;
    union {
        int64_t i_;
        double f_;
        pcode* code_;
        PMemory* mem_;
        SharedText* str_;
    };
};

// Addition of two cells: address + integer (either order) or integer + integer.
Cell addCells(const Cell& a, const Cell& b);
// Subtraction: integer - integer, address - integer, and the distance of two
// addresses into the same memory object.
Cell subtractCells(const Cell& a, const Cell& b);

}  // namespace orrin::forth
