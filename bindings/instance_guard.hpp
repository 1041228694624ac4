#pragma once

// Every bound class is loaded from Python through a caster that refuses an
// instance whose __init__ never ran (made by Cls.__new__(Cls), or a copy built
// by copy/pickle without a constructor). pybind11 would otherwise hand the
// native code freshly allocated, unconstructed memory. Being the caster, the
// check covers receivers, property accessors and plain arguments alike.
//
// Every binding source must see these specialisations before it uses a bound
// type; registration.hpp includes this header for that reason.

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeinfo>

#include "arrow_exporters.hpp"
#include "velmor/column.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_config.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "velmor/csv/csv_write_config.hpp"
#include "velmor/csv/csv_writer.hpp"
#include "velmor/dtype.hpp"
#include "velmor/frame.hpp"

namespace velmor::bindings {

// Raises TypeError when src is an instance of the bound type whose native
// object was never constructed; does nothing for any other object.
void reject_uninitialized(pybind11::handle src, const pybind11::detail::type_info* type);

template <class T, class Base>
class GuardedCaster : public Base {
public:
    using instance_guard = void;

    bool load(pybind11::handle src, bool convert) {
        if constexpr (std::is_base_of_v<pybind11::detail::type_caster_generic, Base>) {
            reject_uninitialized(src, this->typeinfo);  // looked up once by the caster already
        } else {
            reject_uninitialized(src, pybind11::detail::get_type_info(typeid(T)));
        }
        return Base::load(src, convert);
    }
};

template <class T>
constexpr bool is_guarded = requires { typename pybind11::detail::type_caster<T>::instance_guard; };

// The only way bindings declare a class, so none is left unguarded.
template <class T, class... Extra>
pybind11::class_<T> guarded_class(pybind11::handle scope, const char* name, const Extra&... extra) {
    static_assert(is_guarded<T>, "add the type to instance_guard.hpp");
    return pybind11::class_<T>(scope, name, extra...);
}

}  // namespace velmor::bindings

#define VELMOR_GUARD_INSTANCES(T)                                                                    \
    template <>                                                                                      \
    class pybind11::detail::type_caster<T>                                                           \
        : public velmor::bindings::GuardedCaster<T, pybind11::detail::type_caster_base<T>> {}

VELMOR_GUARD_INSTANCES(velmor::Column);
VELMOR_GUARD_INSTANCES(velmor::Frame);
VELMOR_GUARD_INSTANCES(velmor::BadRow);
VELMOR_GUARD_INSTANCES(velmor::CsvConfig);
VELMOR_GUARD_INSTANCES(velmor::CsvReader);
VELMOR_GUARD_INSTANCES(velmor::CsvChunkReader);
VELMOR_GUARD_INSTANCES(velmor::CsvWriteConfig);
VELMOR_GUARD_INSTANCES(velmor::CsvWriter);
VELMOR_GUARD_INSTANCES(velmor::bindings::FrameExporter);
VELMOR_GUARD_INSTANCES(velmor::bindings::ColumnExporter);
VELMOR_GUARD_INSTANCES(velmor::bindings::ChunkExporter);

// The enumeration keeps pybind11's enum caster underneath.
template <>
class pybind11::detail::type_caster<velmor::DType>
    : public velmor::bindings::GuardedCaster<velmor::DType, pybind11::detail::type_caster_enum_type<velmor::DType>> {};

#undef VELMOR_GUARD_INSTANCES
