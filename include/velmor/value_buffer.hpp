#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "velmor/buffer_pool.hpp"

namespace velmor {

// The allocator of column value buffers: memory comes from the buffer pool,
// and elements added without a value are left uninitialised, so resize(n)
// costs no pass of zeros over memory the producer writes anyway. A producer
// that resizes must write every element it adds.
template <class T>
class BufferAllocator {
public:
    using value_type = T;

    BufferAllocator() noexcept = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit for allocators

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(buffer_pool::allocate(n == 0 ? 1 : n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { buffer_pool::deallocate(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const BufferAllocator&, const BufferAllocator&) noexcept { return true; }
};

// Contiguous values of a column.
template <class T>
using ValueBuffer = std::vector<T, BufferAllocator<T>>;

// n values from first, in one block copy: the vector's own copies go element
// by element with an allocator other than the standard one.
template <class T>
ValueBuffer<T> copy_values(const T* first, std::size_t n) {
    ValueBuffer<T> out(n);
    if (n != 0) std::memcpy(out.data(), first, n * sizeof(T));
    return out;
}

// n zeros (T's zero must be all zero bits). Fresh memory is not written here:
// the kernel zero-fills each page when first touched, so a producer that then
// writes only its non-zero values leaves the rest of the pages untouched.
template <class T>
ValueBuffer<T> zero_values(std::size_t n) {
    const buffer_pool::ZeroFilled zeroed;
    return ValueBuffer<T>(n);
}

}  // namespace velmor
