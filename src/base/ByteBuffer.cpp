#include "base/ByteBuffer.h"

#include <sys/mman.h>
#include <cstdlib>
#include <new>

namespace orrin {
namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

ByteBuffer::ByteBuffer(size_t capacity) : size_(capacity), capacity_(capacity) {
    if (capacity >= kHugePage) {
        // Rounded up to whole huge pages so that the last one can be huge too.
        const size_t length = (capacity + kHugePage - 1) & ~(kHugePage - 1);
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, length, MADV_HUGEPAGE);  // advice only: fine to be refused
        data_ = static_cast<char*>(p);
        capacity_ = length;
        mapped_ = true;
        return;
    }
    data_ = static_cast<char*>(std::malloc(capacity ? capacity : 1));
    if (!data_) throw std::bad_alloc();
}

void ByteBuffer::release() {
    if (!data_) return;
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

}  // namespace orrin
