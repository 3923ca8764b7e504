// Conversions the engine uses wherever a float becomes an integer or a wide integer a narrow one.
//
//   saturating_cast<uint32_t>(-3.5f)     // 0
//   saturating_cast<uint32_t>(NAN)       // 0
//   saturating_cast<uint32_t>(5e9f)      // 4294967295
//   saturating_cast<int32_t>(-3.9f)      // -3 (truncates toward zero)
//   round_half_away(2.5f)                // 3
//   saturating_round<uint32_t>(-0.5f)    // 0 (rounds to -1, then saturates)
//   saturating_narrow<uint32_t>(uint64_t{1} << 40)  // 4294967295
//   saturating_floor<int32_t>(-0.5f)     // -1
//   round_to_byte(254.5f)                // 255 (and NaN gives 0)
//
// All of them are total: no input is undefined behaviour.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace vorn_ocr_core {

namespace numeric_detail {
// 2^n as a float type; exact for every n the integer types need.
template <class F>
constexpr F pow2(int n) {
  F v = 1;
  for (int i = 0; i < n; ++i) v *= 2;
  return v;
}
}  // namespace numeric_detail

// Truncates toward zero and saturates: NaN gives 0; below the range gives the minimum (0 for
// unsigned targets, so every negative value gives 0); beyond it gives the maximum.
template <class To, class From>
constexpr To saturating_cast(From v) noexcept {
  static_assert(std::is_integral_v<To> && !std::is_same_v<To, bool>, "integer target");
  static_assert(std::is_floating_point_v<From>, "floating-point source");
  using L = std::numeric_limits<To>;
  // The range's bounds are powers of two, exact in every float type: [-2^d, 2^d) or [0, 2^d).
  constexpr From upper = numeric_detail::pow2<From>(L::digits);
  if (v != v) return 0;
  if (v >= upper) return L::max();
  if constexpr (std::is_signed_v<To>) {
    if (v < -upper) return L::min();
  } else {
    if (v < 0) return 0;
  }
  return static_cast<To>(v);
}

// Rounds half away from zero: 0.5 -> 1, -0.5 -> -1, 2.5 -> 3.
inline float round_half_away(float v) noexcept {
  return std::round(v);
}
inline double round_half_away(double v) noexcept {
  return std::round(v);
}

// Rounds half away from zero, then converts with saturating_cast.
template <class To, class From>
To saturating_round(From v) noexcept {
  return saturating_cast<To>(std::round(v));
}

// Narrows an integer, clamping to the target's range.
template <class To, class From>
constexpr To saturating_narrow(From v) noexcept {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  using L = std::numeric_limits<To>;
  if (std::cmp_less(v, L::min())) return L::min();
  if (std::cmp_greater(v, L::max())) return L::max();
  return static_cast<To>(v);
}

// Rounds down (toward negative infinity), then converts with saturating_cast.
template <class To, class From>
To saturating_floor(From v) noexcept {
  return saturating_cast<To>(std::floor(v));
}

// A pixel value: rounded half away from zero and clamped to 0..255; NaN gives 0. The same as
// saturating_round<uint8_t>, without a call to the C library's round in pixel loops.
inline uint8_t round_to_byte(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  // v + 0.5 is exact in double, so truncating it rounds half away from zero for v > 0.
  return static_cast<uint8_t>(static_cast<double>(v) + 0.5);
}

// The distance from 1 to the next larger value of the type.
inline constexpr float kF32Epsilon = std::numeric_limits<float>::epsilon();
inline constexpr double kF64Epsilon = std::numeric_limits<double>::epsilon();

// A visitor made of lambdas: std::visit(Overloaded{[](int) {...}, [](auto) {...}}, v).
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace vorn_ocr_core
