// numpy arrays over the C++ libraries' vectors, without copying them.

#ifndef VEK_PYTHON_ARRAYS_H
#define VEK_PYTHON_ARRAYS_H

#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vek {

// What the Python layer hands over: float64, column-major.
using Matrix = pybind11::array_t<double, pybind11::array::f_style>;

// The Python layer checks shapes with messages for users; this guards the
// C++ code's reads when the extension is called directly.
inline void requireShape(const Matrix& array, const char* name, pybind11::ssize_t m,
                         pybind11::ssize_t n) {
    if (array.ndim() != 2 || array.shape(0) != m || array.shape(1) != n) {
        throw pybind11::value_error(std::string(name) + " must be a 2-D array of the shape of ratings");
    }
}

inline void requireMatrix(const Matrix& array, const char* name) {
    if (array.ndim() != 2) {
        throw pybind11::value_error(std::string(name) + " must be 2-D");
    }
}

// An array over the vector's memory, which the array then owns. shape and
// strides in elements; empty vectors give a fresh empty array.
template <typename T>
pybind11::array ownedArray(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape,
                           std::vector<pybind11::ssize_t> strides) {
    for (auto& stride : strides) {
        stride *= static_cast<pybind11::ssize_t>(sizeof(T));
    }
    if (values.empty()) {
        return pybind11::array_t<T>(shape, strides);
    }
    auto* owned = new std::vector<T>(std::move(values));
    pybind11::capsule base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pybind11::array_t<T>(shape, strides, owned->data(), base);
}

// An m x n column-major matrix.
inline pybind11::array matrixArray(std::vector<double>&& values, pybind11::ssize_t m,
                                   pybind11::ssize_t n) {
    return ownedArray(std::move(values), {m, n}, {1, m});
}

template <typename T>
pybind11::array vectorArray(std::vector<T>&& values) {
    const auto size = static_cast<pybind11::ssize_t>(values.size());
    return ownedArray(std::move(values), {size}, {1});
}

}  // namespace vek

#endif
