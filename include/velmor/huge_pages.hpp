#pragma once

#include <cstddef>
#include <vector>

namespace velmor {

// Asks the system to back the whole 2 MiB pages inside [p, p + bytes) with huge
// pages. For large blocks that are about to be written through: faulting them
// in 4 KiB pages costs more than the writing. Does nothing where unsupported.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// n copies of value in a vector whose block was advised before it was written.
template <class T>
std::vector<T> filled_on_huge_pages(std::size_t n, const T& value) {
    std::vector<T> v;
    v.reserve(n);
    advise_huge_pages(v.data(), n * sizeof(T));
    v.assign(n, value);
    return v;
}

}  // namespace velmor
