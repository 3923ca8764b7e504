// Result<T>: a value or one EngineError. The engine's fallible operations answer this.
//
//   Result<Array4> r = output_to_array4(std::move(out));
//   if (!r) return r.error();          // pass the error up unchanged
//   Array4 map = std::move(r).value();
//
// VORN_TRY(name, expr) does the same in one line inside a function that returns a Result.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "core/inference/error.h"

namespace vorn_ocr_core {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(EngineError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class V, class = std::enable_if_t<std::is_constructible_v<EngineError::Variant, V&&> &&
                                              !std::is_convertible_v<V&&, T>>>
  Result(V&& error_variant)
      : v_(std::in_place_index<1>, EngineError(std::forward<V>(error_variant))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const EngineError& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  EngineError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, EngineError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(EngineError error) : error_(std::move(error)) {}  // NOLINT
  template <class V, class = std::enable_if_t<std::is_constructible_v<EngineError::Variant, V&&>>>
  Result(V&& error_variant) : error_(EngineError(std::forward<V>(error_variant))) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const EngineError& error() const& {
    assert(!ok());
    return *error_;
  }
  EngineError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<EngineError> error_;
};

}  // namespace vorn_ocr_core

#define VORN_CONCAT_INNER(a, b) a##b
#define VORN_CONCAT(a, b) VORN_CONCAT_INNER(a, b)

// Binds `decl` to the value of `expr` (a Result), or returns its error from the enclosing function.
#define VORN_TRY(decl, expr)                                    \
  auto VORN_CONCAT(vorn_try_, __LINE__) = (expr);               \
  if (!VORN_CONCAT(vorn_try_, __LINE__))                        \
    return std::move(VORN_CONCAT(vorn_try_, __LINE__)).error(); \
  decl = std::move(VORN_CONCAT(vorn_try_, __LINE__)).value()

// Returns the error of `expr` (a Result<void> or any Result) from the enclosing function.
#define VORN_CHECK(expr)                                       \
  do {                                                         \
    auto vorn_check_r = (expr);                                \
    if (!vorn_check_r) return std::move(vorn_check_r).error(); \
  } while (0)
