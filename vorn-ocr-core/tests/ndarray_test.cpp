/*
 * Checks how the array and view types take over or wrap a flat buffer, which error kind a
 * mismatched shape yields, and when strides count as contiguous row-major. The fallible
 * constructors return a variant of the array or a ShapeError, so the tests look at which
 * alternative came back before they trust its contents. The later layout tests build views
 * straight from chosen strides, or reverse the axes of an owned array, to reach layouts that the
 * checked constructors do not produce here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "core/ndarray.h"

using namespace vorn_ocr_core;

namespace {

// std::get throws std::bad_variant_access when r holds an array, so a wrongly accepted shape fails
// the test instead of giving a kind.
template <class A>
ShapeError::Kind error_kind(const std::variant<A, ShapeError>& r) {
  return std::get<ShapeError>(r).kind();
}

}  // namespace

TEST(NdArrayFromShapeVec, TakesTheStorageWithoutCopying) {
  std::vector<float> data = {1, 2, 3, 4, 5, 6};
  // Taken before the move, because data gives up its buffer there.
  const float* storage = data.data();
  auto r = Array2::from_shape_vec({2, 3}, std::move(data));
  ASSERT_TRUE(std::holds_alternative<Array2>(r));
  const Array2& a = std::get<Array2>(r);
  EXPECT_EQ(a.data(), storage);
  // Row-major places (1, 0) at index 1 * 3 + 0 = 3, value 4; column-major order would give 2.
  EXPECT_EQ(a(1, 0), 4.0f);
  EXPECT_EQ(a(0, 2), 3.0f);
  EXPECT_TRUE(a.is_standard_layout());
}

TEST(NdArrayFromShapeVec, RejectsWrongLengthsAndOverflow) {
  const size_t big = size_t{1} << 32;
  struct Case {
    Dims<2> shape;
    size_t length;
    ShapeError::Kind kind;
  };
  const Case cases[] = {
      {{2, 3}, 5, ShapeError::Kind::OutOfBounds},        // too few values
      {{2, 3}, 7, ShapeError::Kind::IncompatibleShape},  // too many values
      {{big, big}, 0, ShapeError::Kind::Overflow},       // 2^64 wraps to 0 but must not pass
      // A zero axis gives no elements, but the other axes' strides would still overflow.
      {{0, size_t{1} << 63}, 0, ShapeError::Kind::Overflow},
  };
  for (const Case& c : cases) {
    auto r = Array2::from_shape_vec(c.shape, std::vector<float>(c.length));
    ASSERT_TRUE(std::holds_alternative<ShapeError>(r)) << c.shape[0] << "x" << c.shape[1];
    EXPECT_EQ(error_kind(r), c.kind) << c.shape[0] << "x" << c.shape[1];
  }
  // Zero elements match the empty vector, and an axis of 5 keeps the strides in range.
  auto empty = Array2::from_shape_vec({0, 5}, {});
  EXPECT_TRUE(std::holds_alternative<Array2>(empty));
}

TEST(ArrayViewFromShape, ChecksLengthAndShape) {
  std::vector<float> data(24);
  auto ok = ArrayView<const float, 3>::from_shape({2, 3, 4}, std::span<const float>(data));
  ASSERT_EQ(ok.index(), 0u);
  // Strides count elements, not bytes: 3 * 4 = 12, then 4, then 1.
  EXPECT_EQ(std::get<0>(ok).strides(), (std::array<ptrdiff_t, 3>{12, 4, 1}));
  // 2 * 3 * 5 needs 30 of the 24 values; the next shape uses only 12, and leftovers are refused
  // too.
  EXPECT_EQ(
      error_kind(ArrayView<const float, 3>::from_shape({2, 3, 5}, std::span<const float>(data))),
      ShapeError::Kind::OutOfBounds);
  EXPECT_EQ(
      error_kind(ArrayView<const float, 3>::from_shape({1, 3, 4}, std::span<const float>(data))),
      ShapeError::Kind::IncompatibleShape);
}

TEST(StandardLayout, Cases) {
  float buf[64] = {};
  struct Case {
    const char* name;
    Dims<3> shape;
    std::array<ptrdiff_t, 3> strides;
    bool standard;
  };
  const Case cases[] = {
      {"row-major", {2, 3, 4}, {12, 4, 1}, true},
      {"zero-length axis with odd strides", {2, 0, 4}, {1, 7, 3}, true},
      {"length-1 axis with any stride", {2, 1, 4}, {4, 999, 1}, true},
      {"all axes of length 1", {1, 1, 1}, {5, -3, 0}, true},
      {"transposed inner axes", {2, 4, 3}, {12, 1, 4}, false},
      {"padded rows", {2, 3, 4}, {15, 5, 1}, false},
      {"negative stride", {1, 1, 4}, {4, 4, -1}, false},
  };
  for (const Case& c : cases) {
    // Only the layout is queried and no element is read, so a stride of 999 never reaches past
    // buf.
    ArrayView<float, 3> v(buf, c.shape, c.strides);
    EXPECT_EQ(v.is_standard_layout(), c.standard) << c.name;
  }
}

TEST(StandardLayout, ReversedAxes) {
  // A transposed 2-D array with both lengths above 1 is not contiguous row-major...
  Array2 a({2, 3});
  a(1, 2) = 7.0f;
  Array2 t = std::move(a).reversed_axes();
  EXPECT_EQ(t.shape(), (Dims<2>{3, 2}));
  EXPECT_EQ(t(2, 1), 7.0f);
  EXPECT_FALSE(t.is_standard_layout());
  // ...but one whose other axis has length 1 still is.
  Array2 row({1, 5});
  EXPECT_TRUE(std::move(row).reversed_axes().is_standard_layout());
}
