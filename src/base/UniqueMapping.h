// An owned memory mapping: unmapped when it leaves scope.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace orrin {

class UniqueMapping {
public:
    UniqueMapping() = default;
    // Takes `address` (a result of mmap other than MAP_FAILED, or null) and its length.
    UniqueMapping(void* address, size_t size) : address_(address), size_(size) {}
    ~UniqueMapping() { reset(); }
    UniqueMapping(UniqueMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    UniqueMapping& operator=(UniqueMapping&& other) noexcept {
        if (this != &other) {
            reset();
            address_ = std::exchange(other.address_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    UniqueMapping(const UniqueMapping&) = delete;
    UniqueMapping& operator=(const UniqueMapping&) = delete;

    void* data() const { return address_; }
    size_t size() const { return size_; }

    void reset() {
        if (address_ != nullptr) ::munmap(address_, size_);
        address_ = nullptr;
        size_ = 0;
    }

private:
    void* address_ = nullptr;
    size_t size_ = 0;
};

}  // namespace orrin
