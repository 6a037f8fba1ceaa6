// Names to the numbers (from 1) of entries that the index's owner keeps, by
// open addressing: a power-of-two array of {hash, number} slots, probed
// linearly and at most half full. The index holds no names and no entries,
// so each owner stores them as suits it (names in a file's bytes, in one
// growing text...) and tells the index an entry's name when a hash matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace orrin {

class NameIndex {
public:
    static uint32_t hashOf(std::string_view name) { return uint32_t(std::hash<std::string_view>{}(name)); }

    // Room for `names` names in all without passing half full.
    void reserve(size_t names) {
        if (2 * names <= slots_.size()) return;
        size_t count = slots_.empty() ? kFirstSize : slots_.size();
        while (2 * names > count) count *= 2;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(count, Slot{});
        for (const Slot& slot : old)
            if (slot.number != 0) slots_[freeSlot(slot.hash)] = slot;
    }

    // The number of `name` (whose hash is `hash`), or 0; `nameOf(number)`
    // gives the name of an entry.
    template <class NameOf>
    uint32_t find(std::string_view name, uint32_t hash, const NameOf& nameOf) const {
        return slots_.empty() ? 0 : slots_[slotOf(name, hash, nameOf)].number;
    }
    // The number of `name`, which becomes `number` when it has none yet.
    template <class NameOf>
    uint32_t findOrAdd(std::string_view name, uint32_t hash, const NameOf& nameOf, uint32_t number) {
        reserve(count_ + 1);
        Slot& slot = slots_[slotOf(name, hash, nameOf)];
        if (slot.number == 0) {
            slot = Slot{hash, number};
            ++count_;
        }
        return slot.number;
    }

    void clear() {
        slots_.clear();
        count_ = 0;
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t number = 0;  // 0: free
    };
    static constexpr size_t kFirstSize = 16;

    template <class NameOf>
    size_t slotOf(std::string_view name, uint32_t hash, const NameOf& nameOf) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.number == 0 || (slot.hash == hash && nameOf(slot.number) == name)) return i;
        }
    }
    size_t freeSlot(uint32_t hash) const {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].number != 0) i = (i + 1) & mask;
        return i;
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace orrin
