#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>

#include "py_values.hpp"
#include "registration.hpp"
#include "velmor/column.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

template <class T>
py::array_t<T> copy_to_array(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

py::array_t<bool> bits_to_array(const std::vector<bool>& bits) {
    py::array_t<bool> out(static_cast<py::ssize_t>(bits.size()));
    std::copy(bits.begin(), bits.end(), out.mutable_data());
    return out;
}

py::list column_to_list(const Column& c) {
    const std::size_t n = c.size();
    py::list out(n);
    const NullMask& mask = c.null_mask();
    const auto put = [&](std::size_t i, py::object v) { PyList_SET_ITEM(out.ptr(), i, v.release().ptr()); };
    switch (c.dtype()) {
        case DType::STRING: {
            const auto& v = std::get<std::vector<std::string>>(c.data());
            for (std::size_t i = 0; i < n; ++i) {
                if (mask[i]) {
                    put(i, py::none());
                } else {
                    PyObject* s = PyUnicode_DecodeUTF8(v[i].data(), static_cast<Py_ssize_t>(v[i].size()), nullptr);
                    if (s == nullptr) throw py::error_already_set();
                    put(i, py::reinterpret_steal<py::object>(s));
                }
            }
            break;
        }
        case DType::INT64: {
            const auto& v = std::get<std::vector<std::int64_t>>(c.data());
            for (std::size_t i = 0; i < n; ++i) put(i, mask[i] ? py::object(py::none()) : py::object(py::int_(v[i])));
            break;
        }
        case DType::FLOAT64: {
            const auto& v = std::get<std::vector<double>>(c.data());
            for (std::size_t i = 0; i < n; ++i) put(i, mask[i] ? py::object(py::none()) : py::object(py::float_(v[i])));
            break;
        }
        case DType::BOOL: {
            const auto& v = std::get<std::vector<bool>>(c.data());
            for (std::size_t i = 0; i < n; ++i) put(i, mask[i] ? py::object(py::none()) : py::object(py::bool_(v[i])));
            break;
        }
        default:
            for (std::size_t i = 0; i < n; ++i) put(i, py::none());
            break;
    }
    return out;
}

}  // namespace

void register_core_types(py::module_& m) {
    static_assert(is_guarded<DType>);
    py::enum_<DType>(m, "DType")
        .value("STRING", DType::STRING)
        .value("INT64", DType::INT64)
        .value("FLOAT64", DType::FLOAT64)
        .value("BOOL", DType::BOOL)
        .value("NULL_TYPE", DType::NULL_TYPE)
        .export_values();

    guarded_class<Column>(m, "Column")
        .def(py::init<std::string, DType>(), py::arg("name"), py::arg("dtype"))
        .def("name", &Column::name)
        .def("dtype", &Column::dtype)
        .def("size", &Column::size)
        .def("is_null", &Column::is_null)
        .def("memory_usage", &Column::memory_usage)
        .def("push_null", &Column::push_null)
        .def("push_back",
             [](Column& self, py::handle value) {
                 if (value.is_none()) {
                     self.push_null();
                     return;
                 }
                 self.push_back(to_cell(value));
             })
        .def("at",
             [](const Column& self, std::uint64_t row) -> py::object {
                 if (self.is_null(row)) return py::none();
                 return cell_to_py(self.at(row));
             })
        .def("to_numpy_float",
             [](const Column& self) {
                 if (self.dtype() != DType::FLOAT64) throw std::runtime_error("Not a FLOAT64 column");
                 return copy_to_array(std::get<std::vector<double>>(self.data()));
             })
        .def("to_numpy_int",
             [](const Column& self) {
                 if (self.dtype() != DType::INT64) throw std::runtime_error("Not an INT64 column");
                 return copy_to_array(std::get<std::vector<std::int64_t>>(self.data()));
             })
        .def("to_numpy_bool",
             [](py::object self_obj) {
                 const Column& self = self_obj.cast<const Column&>();
                 if (self.dtype() != DType::BOOL) throw std::runtime_error("Not a BOOL column");
                 return bits_to_array(std::get<std::vector<bool>>(self.data()));
             })
        .def("to_python_list", &column_to_list)
        .def("get_null_mask", [](const Column& self) { return bits_to_array(self.null_mask()); });
}

}  // namespace velmor::bindings
