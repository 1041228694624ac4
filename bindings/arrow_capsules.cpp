/*
 * Turns the optional requested_schema argument into a borrowed pointer, valid only while its
 * capsule keeps the structure; a schema that was already released counts as no request, like None.
 */
#include "arrow_capsules.hpp"

namespace py = pybind11;

namespace velmor::bindings {

const arrow::ArrowSchema* requested_schema(py::handle requested) {
    if (requested.is_none()) return nullptr;
    const char* name = CapsuleName<arrow::ArrowSchema>::value;
    if (!PyCapsule_IsValid(requested.ptr(), name)) {
        throw py::type_error("requested_schema must be None or a PyCapsule named 'arrow_schema'");
    }
    const auto* schema = static_cast<const arrow::ArrowSchema*>(PyCapsule_GetPointer(requested.ptr(), name));
    return schema->release != nullptr ? schema : nullptr;
}

}  // namespace velmor::bindings
