#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "velmor/arrow/c_abi.hpp"

namespace velmor::bindings {

// The capsules of the Arrow PyCapsule protocol: "arrow_schema", "arrow_array"
// and "arrow_array_stream", each holding one structure. A consumer moves the
// structure out and marks it released; a capsule dropped unconsumed
// releases it when it is destroyed.

template <class T>
struct CapsuleName;
template <>
struct CapsuleName<arrow::ArrowSchema> {
    static constexpr const char* value = "arrow_schema";
};
template <>
struct CapsuleName<arrow::ArrowArray> {
    static constexpr const char* value = "arrow_array";
};
template <>
struct CapsuleName<arrow::ArrowArrayStream> {
    static constexpr const char* value = "arrow_array_stream";
};

template <class T>
void destroy_capsule(PyObject* capsule) noexcept {
    auto* held = static_cast<T*>(PyCapsule_GetPointer(capsule, CapsuleName<T>::value));
    if (held == nullptr) {
        PyErr_Clear();
        return;
    }
    if (held->release != nullptr) held->release(held);
    delete held;
}

// A new capsule whose structure fill(out) fills.
template <class T, class Fill>
pybind11::capsule make_capsule(Fill fill) {
    auto held = std::make_unique<T>();
    fill(held.get());
    PyObject* capsule = PyCapsule_New(held.get(), CapsuleName<T>::value, &destroy_capsule<T>);
    if (capsule == nullptr) {
        held->release(held.get());
        throw pybind11::error_already_set();
    }
    held.release();
    return pybind11::reinterpret_steal<pybind11::capsule>(capsule);
}

// A structure moved out of a consumer's capsule, released when it goes.
template <class T>
class Taken {
public:
    explicit Taken(const T& moved) : value_(moved) {}
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    ~Taken() {
        if (value_.release != nullptr) value_.release(&value_);
    }
    T& get() noexcept { return value_; }

private:
    T value_;
};

// Moves the structure out of a capsule that source returned. TypeError when
// it is no capsule of that name, ValueError when it was consumed already.
template <class T>
T take_from_capsule(pybind11::handle capsule, const std::string& source) {
    const char* name = CapsuleName<T>::value;
    if (!PyCapsule_IsValid(capsule.ptr(), name)) {
        throw pybind11::type_error(source + " did not return a PyCapsule named '" + name + "'");
    }
    auto* held = static_cast<T*>(PyCapsule_GetPointer(capsule.ptr(), name));
    if (held->release == nullptr) throw pybind11::value_error(source + " returned a released '" + name + "' capsule");
    const T out = *held;
    held->release = nullptr;
    return out;
}

// The schema a requested_schema argument holds: null for None, else an
// "arrow_schema" capsule, read in place (it stays the caller's).
const arrow::ArrowSchema* requested_schema(pybind11::handle requested);

}  // namespace velmor::bindings
