/*
 * Implements the out-of-line parts of the tagged cell: the string factory, checked accessors that
 * throw a Forth error code when the tag differs, typed equality, the printed form, and integer and
 * address arithmetic. Strings live in a heap SharedText whose count starts at 1; the header's copy
 * operations raise it and release frees it at zero.
 */
#include "script/forth/Cell.h"

#include "script/forth/ForthException.h"
#include "script/forth/PMemory.h"
#include "script/forth/pcode.h"

#include <cstdio>

namespace orrin::forth {

// The new SharedText starts with one reference, owned by the returned cell.
Cell Cell::string(std::string text) {
    Cell c;
    c.str_ = new SharedText{1, std::move(text)};
    c.tag_ = CellTag::String;
    return c;
}

int64_t Cell::asInteger() const {
    if (tag_ != CellTag::Integer) throw ForthException(-24, "unrelocated literal required");
    return i_;
}

double Cell::asFloat() const {
    if (tag_ != CellTag::Float) throw ForthException(-24, "float required");
    return f_;
}

const std::string& Cell::asString() const {
    if (tag_ != CellTag::String) throw ForthException(-24, "string required");
    return str_->text;
}

void Cell::notCode() {
    throw ForthException(-9, "not a code address");
}

PMemory* Cell::memory() const {
    if (tag_ != CellTag::DataAddress) throw ForthException(-9, "not a data address");
    return mem_;
}

int32_t Cell::index() const {
    if (tag_ != CellTag::DataAddress) throw ForthException(-9, "not a data address");
    return index_;
}

bool Cell::sameAs(const Cell& other) const {
    if (tag_ != other.tag_) return false;
    switch (tag_) {
        case CellTag::Empty:
            return true;
        case CellTag::DataAddress:
            return mem_ == other.mem_ && index_ == other.index_;
        case CellTag::CodeAddress:
            return code_ == other.code_;
        case CellTag::Integer:
            return i_ == other.i_;
        case CellTag::Float:
            // Floats compare with ==, so a NaN is never the same as itself and 0.0 matches -0.0.
            return f_ == other.f_;
        case CellTag::String:
            // Strings compare by text, so two separately created strings with equal text are the
            // same.
            return str_->text == other.str_->text;
    }
    // Reached only for a tag outside the listed cases, such as 5.
    return false;
}

std::string Cell::display() const {
    switch (tag_) {
        case CellTag::Empty:
            return "#<EMPTY>";
        case CellTag::DataAddress:
            return "#<DATA-ADDRESS " + mem_->label() + " " + std::to_string(index_) + ">";
        case CellTag::CodeAddress:
            return "#<CODE-ADDRESS " + code_->name() + ">";
        case CellTag::Integer:
            return std::to_string(i_);
        case CellTag::Float: {
            char buffer[40];
            // %.15g keeps at most 15 significant digits: 0.1 prints as 0.1 and 1e20 as 1e+20.
            std::snprintf(buffer, sizeof buffer, "%.15g", f_);
            return buffer;
        }
        case CellTag::String:
            return str_->text;
    }
    return "#<INVALID>";
}

namespace {
// Adds in unsigned arithmetic, so overflow wraps modulo 2^64 instead of being undefined: INT64_MAX
// + 1 gives INT64_MIN.
int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
}  // namespace

Cell addCells(const Cell& a, const Cell& b) {
    if (a.tag() == CellTag::Integer && b.tag() == CellTag::Integer)
        return Cell::integer(wrappingAdd(a.rawInteger(), b.rawInteger()));
    // An integer added to an address moves its index; moveIndex saturates, so index 10 plus 2^40
    // becomes INT32_MAX rather than wrapping.
    if (a.tag() == CellTag::DataAddress && b.tag() == CellTag::Integer) {
        Cell result = a;
        result.moveIndex(b.rawInteger());
        return result;
    }
    if (a.tag() == CellTag::Integer && b.tag() == CellTag::DataAddress) {
        Cell result = b;
        result.moveIndex(a.rawInteger());
        return result;
    }
    // Any other pairing, including floats, strings and two addresses, throws -24.
    throw ForthException(-24, "invalid operand combination");
}

Cell subtractCells(const Cell& a, const Cell& b) {
    if (a.tag() == CellTag::Integer && b.tag() == CellTag::Integer)
        return Cell::integer(static_cast<int64_t>(static_cast<uint64_t>(a.rawInteger()) -
                                                  static_cast<uint64_t>(b.rawInteger())));
    if (a.tag() == CellTag::DataAddress && b.tag() == CellTag::Integer) {
        Cell result = a;
        // Negating INT64_MIN would overflow, so it becomes INT64_MAX; moveIndex clamps both to
        // INT32_MAX, giving the same saturated index.
        result.moveIndex(b.rawInteger() == INT64_MIN ? INT64_MAX : -b.rawInteger());
        return result;
    }
    // Two addresses subtract only within one memory object, giving the index distance in 64 bits:
    // index 7 minus index 3 is 4.
    if (a.tag() == CellTag::DataAddress && b.tag() == CellTag::DataAddress && a.memory() == b.memory())
        return Cell::integer(int64_t(a.index()) - int64_t(b.index()));
    throw ForthException(-24, "invalid operand combination");
}

}  // namespace orrin::forth
