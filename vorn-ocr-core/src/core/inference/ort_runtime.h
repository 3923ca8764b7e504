// The engine's thin layer over the ONNX Runtime C API: the runtime library loaded once per
// process, the process-wide environment, move-only owners for every runtime handle, and the
// conversion of a runtime status into a RuntimeError.
//
// Private to the inference core: only .cpp files include this (it pulls in the C header).
#pragma once

#include <onnxruntime_c_api.h>

#include <optional>
#include <string>
#include <utility>

#include "core/inference/error.h"

namespace vorn_ocr_core::ort {

// The API version the engine asks the runtime library for.
inline constexpr uint32_t kApiVersion = 18;

// The API table; valid only after ensure_runtime() succeeded once (every owner below exists
// only after that).
const OrtApi& api();

// Loads the runtime library and creates the process-wide environment on first use. A failure
// (library missing, no OrtGetApiBase, API version not offered, environment refused) is answered
// as a RuntimeError and not remembered: the next call tries again. Thread-safe.
std::optional<RuntimeError> ensure_runtime();

// The process-wide environment; valid only after ensure_runtime() succeeded.
OrtEnv* env();

// Whether the engine's CPU allocator is registered with the environment, for sessions to use
// ("session.use_env_allocators"). Large blocks it frees are kept for reuse until
// release_cached_memory(), which hands them back to the C library (a no-op before the runtime
// is loaded). Thread-safe.
bool shared_allocator_registered();
void release_cached_memory();

// Move-only owner of one runtime handle, released through the API's matching Release call.
template <class T, void (*OrtApi::*Release)(T*)>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T* p) : p_(p) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Owner() { reset(); }

  T* get() const { return p_; }
  // For the C API's out-parameters; the owner must be empty.
  T** out() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) (api().*Release)(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

using StatusOwner = Owner<OrtStatus, &OrtApi::ReleaseStatus>;
using SessionOwner = Owner<OrtSession, &OrtApi::ReleaseSession>;
using SessionOptionsOwner = Owner<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>;
using ValueOwner = Owner<OrtValue, &OrtApi::ReleaseValue>;
using TypeInfoOwner = Owner<OrtTypeInfo, &OrtApi::ReleaseTypeInfo>;
using TensorInfoOwner = Owner<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>;
using MemoryInfoOwner = Owner<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>;

// Takes over a status returned by the API: nullopt for success, else its message and code.
std::optional<RuntimeError> check(OrtStatus* status);

// A text allocated by the runtime's default allocator (names of inputs and outputs).
class AllocatedText {
 public:
  AllocatedText() = default;
  AllocatedText(const AllocatedText&) = delete;
  AllocatedText& operator=(const AllocatedText&) = delete;
  ~AllocatedText();
  char** out() { return &p_; }
  std::string str() const { return p_ ? std::string(p_) : std::string(); }

 private:
  char* p_ = nullptr;
};

// Short element-type name used in texts ("f32", "u8", ...).
std::string element_type_name(ONNXTensorElementDataType type);

}  // namespace vorn_ocr_core::ort
