#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "velmor/buffer_pool.hpp"
#include "velmor/force_inline.hpp"

namespace velmor {

// A growable array of trivially copyable values kept in one block of the
// buffer pool. Growth goes through the pool's reallocate, which resizes a
// large block by remapping its pages instead of copying them, and a buffer is
// released in one call.
template <class T>
class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() noexcept = default;
    PodBuffer(const PodBuffer& other) { append(other.data_, other.size_); }
    PodBuffer(PodBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    PodBuffer& operator=(PodBuffer other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~PodBuffer() { buffer_pool::deallocate(data_, capacity_ * sizeof(T)); }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    VELMOR_FORCE_INLINE void push_back(T value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (capacity_ - size_ < n) grow_by(n);
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    // Room for n more values at the end, left uninitialised; commit(n) adds them.
    T* extend(std::size_t n) {
        if (capacity_ - size_ < n) grow_by(n);
        return data_ + size_;
    }
    void commit(std::size_t n) noexcept { size_ += n; }
    // New values are left uninitialised.
    void resize_uninitialized(std::size_t n) {
        if (n > capacity_) reallocate(n);
        size_ = n;
    }
    void reserve(std::size_t n) {
        if (n > capacity_) reallocate(n);
    }
    void shrink_to_fit() {
        if (capacity_ > size_) reallocate(size_);
    }
    void clear() noexcept { size_ = 0; }

private:
    // Room for n more: size_ + n would wrap for the largest counts and leave
    // the buffer too small for what is then written.
    void grow_by(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - size_) throw std::bad_alloc();
        grow(size_ + n);
    }
    // Half again each time, from a first block of 64 bytes.
    void grow(std::size_t needed) {
        constexpr std::size_t first = 64 / sizeof(T) == 0 ? 1 : 64 / sizeof(T);
        reallocate(std::max({needed, first, capacity_ + capacity_ / 2}));
    }
    void reallocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        if (n == 0) {
            buffer_pool::deallocate(data_, capacity_ * sizeof(T));
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        data_ = static_cast<T*>(buffer_pool::reallocate(data_, capacity_ * sizeof(T), n * sizeof(T)));
        capacity_ = n;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace velmor
