// A small owned n-dimensional array with fixed rank, row-major by default, plus borrowed views.
//
//   auto a = Array4::zeros({1, 3, 32, 32});
//   a(0, 2, 5, 7) = 1.0f;
//   ArrayView<const float, 3> plane = a.view().index_axis0(0);   // [3, 32, 32]
//   auto r = Array2::from_shape_vec({2, 3}, std::move(values));  // ShapeError on a bad length
//
// Strides are in elements. An owned array's storage always starts at element 0; a permuted
// layout (reversed_axes) keeps the same storage with other strides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <variant>
#include <vector>

#include "core/inference/error.h"

namespace vorn_ocr_core {

template <size_t N>
using Dims = std::array<size_t, N>;

namespace detail {
template <size_t N>
std::array<ptrdiff_t, N> row_major_strides(const Dims<N>& shape) {
  std::array<ptrdiff_t, N> strides{};
  ptrdiff_t p = 1;
  for (size_t i = N; i-- > 0;) {
    strides[i] = p;
    p *= static_cast<ptrdiff_t>(shape[i]);
  }
  return strides;
}
// Element count; false when the product of the non-zero lengths exceeds PTRDIFF_MAX (a zero
// axis does not excuse the others: their strides would still overflow).
template <size_t N>
bool checked_count(const Dims<N>& shape, size_t& out) {
  size_t nonzero = 1;
  bool empty = false;
  for (size_t d : shape) {
    if (d == 0) {
      empty = true;
      continue;
    }
    if (nonzero > static_cast<size_t>(PTRDIFF_MAX) / d) return false;
    nonzero *= d;
  }
  out = empty ? 0 : nonzero;
  return true;
}
// The error for `count` elements wanted from `available`: too few is out of bounds, too many an
// incompatible shape.
inline ShapeError length_error(size_t count, size_t available) {
  return ShapeError(count > available ? ShapeError::Kind::OutOfBounds
                                      : ShapeError::Kind::IncompatibleShape);
}
}  // namespace detail

// Borrowed view over elements of type T (const T for read-only).
template <class T, size_t N>
class ArrayView {
 public:
  ArrayView() = default;
  ArrayView(T* ptr, const Dims<N>& shape, const std::array<ptrdiff_t, N>& strides)
      : ptr_(ptr), shape_(shape), strides_(strides) {}
  ArrayView(T* ptr, const Dims<N>& shape)
      : ptr_(ptr), shape_(shape), strides_(detail::row_major_strides(shape)) {}

  // A row-major view of exactly `data`; fails when the shape's element count overflows or differs
  // from data.size().
  static std::variant<ArrayView, ShapeError> from_shape(const Dims<N>& shape, std::span<T> data) {
    size_t n = 0;
    if (!detail::checked_count(shape, n)) return ShapeError(ShapeError::Kind::Overflow);
    if (n != data.size()) return detail::length_error(n, data.size());
    return ArrayView(data.data(), shape);
  }

  const Dims<N>& shape() const { return shape_; }
  const std::array<ptrdiff_t, N>& strides() const { return strides_; }
  size_t dim(size_t axis) const { return shape_[axis]; }
  size_t size() const {
    size_t n = 1;
    for (size_t d : shape_) n *= d;
    return n;
  }
  T* data() const { return ptr_; }

  template <class... I>
  T& operator()(I... idx) const {
    static_assert(sizeof...(I) == N);
    const size_t ix[N] = {static_cast<size_t>(idx)...};
    ptrdiff_t off = 0;
    for (size_t a = 0; a < N; ++a) off += static_cast<ptrdiff_t>(ix[a]) * strides_[a];
    return ptr_[off];
  }

  // The sub-view at position i of the first axis.
  ArrayView<T, N - 1> index_axis0(size_t i) const requires(N > 1) {
    Dims<N - 1> s{};
    std::array<ptrdiff_t, N - 1> st{};
    for (size_t a = 1; a < N; ++a) {
      s[a - 1] = shape_[a];
      st[a - 1] = strides_[a];
    }
    return ArrayView<T, N - 1>(ptr_ + static_cast<ptrdiff_t>(i) * strides_[0], s, st);
  }

  // Row-major and contiguous; axes of length 1 may have any stride, a zero-length axis passes.
  bool is_standard_layout() const {
    for (size_t d : shape_)
      if (d == 0) return true;
    ptrdiff_t p = 1;
    for (size_t a = N; a-- > 0;) {
      if (shape_[a] == 1) continue;
      if (strides_[a] != p) return false;
      p *= static_cast<ptrdiff_t>(shape_[a]);
    }
    return true;
  }

  // Contiguous row-major elements; valid only for a standard-layout view.
  std::span<T> as_span() const { return {ptr_, size()}; }

  operator ArrayView<const T, N>() const {
    return ArrayView<const T, N>(ptr_, shape_, strides_);
  }  // NOLINT

 private:
  T* ptr_ = nullptr;
  Dims<N> shape_{};
  std::array<ptrdiff_t, N> strides_{};
};

template <class T, size_t N>
class NdArray {
 public:
  NdArray() : NdArray(Dims<N>{}) {}
  explicit NdArray(const Dims<N>& shape, T fill = T{})
      : shape_(shape), strides_(detail::row_major_strides(shape)), data_(count(shape), fill) {}

  static NdArray zeros(const Dims<N>& shape) { return NdArray(shape); }

  // Takes `data` as storage (no copy). Fails when the shape's element count overflows or
  // differs from data.size().
  static std::variant<NdArray, ShapeError> from_shape_vec(const Dims<N>& shape,
                                                          std::vector<T> data) {
    size_t n = 0;
    if (!detail::checked_count(shape, n)) return ShapeError(ShapeError::Kind::Overflow);
    if (n != data.size()) return detail::length_error(n, data.size());
    NdArray a;
    a.shape_ = shape;
    a.strides_ = detail::row_major_strides(shape);
    a.data_ = std::move(data);
    return a;
  }

  const Dims<N>& shape() const { return shape_; }
  const std::array<ptrdiff_t, N>& strides() const { return strides_; }
  size_t dim(size_t axis) const { return shape_[axis]; }
  size_t size() const { return data_.size(); }

  // Storage in memory order (row-major unless the axes were permuted).
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::vector<T>& storage() { return data_; }
  const std::vector<T>& storage() const { return data_; }
  std::vector<T> into_storage() && { return std::move(data_); }

  ArrayView<T, N> view() { return ArrayView<T, N>(data_.data(), shape_, strides_); }
  ArrayView<const T, N> view() const {
    return ArrayView<const T, N>(data_.data(), shape_, strides_);
  }

  template <class... I>
  T& operator()(I... idx) {
    return view()(idx...);
  }
  template <class... I>
  const T& operator()(I... idx) const {
    return view()(idx...);
  }

  bool is_standard_layout() const { return view().is_standard_layout(); }

  // The same storage with the axes in reverse order (a transpose for N = 2).
  NdArray reversed_axes() && {
    NdArray r;
    r.data_ = std::move(data_);
    for (size_t a = 0; a < N; ++a) {
      r.shape_[a] = shape_[N - 1 - a];
      r.strides_[a] = strides_[N - 1 - a];
    }
    return r;
  }

 private:
  static size_t count(const Dims<N>& shape) {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    return n;
  }

  Dims<N> shape_{};
  std::array<ptrdiff_t, N> strides_{};
  std::vector<T> data_;
};

using Array2 = NdArray<float, 2>;
using Array3 = NdArray<float, 3>;
using Array4 = NdArray<float, 4>;

template <size_t N>
Shape shape_of(const Dims<N>& dims) {
  return Shape(dims.begin(), dims.end());
}

}  // namespace vorn_ocr_core
