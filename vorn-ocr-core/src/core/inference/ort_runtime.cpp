#include "core/inference/ort_runtime.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"

namespace vorn_ocr_core::ort {
namespace {

constexpr std::string_view kLogTarget = "vorn_ocr_core::core::inference::ort";

// Storage whose object is never destroyed: the environment must outlive every session, including
// sessions that static objects of other libraries might still release during process exit.
template <class T>
class Immortal {
 public:
  template <class... A>
  T& emplace(A&&... args) {
    return *std::construct_at(reinterpret_cast<T*>(storage_), std::forward<A>(args)...);
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

using EnvOwner = Owner<OrtEnv, &OrtApi::ReleaseEnv>;

std::mutex g_load_mutex;
std::atomic<const OrtApi*> g_api{nullptr};
std::atomic<OrtEnv*> g_env{nullptr};
Immortal<EnvOwner> g_env_owner;

log::Level level_of(OrtLoggingLevel severity) {
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE:
      return log::Level::Trace;
    case ORT_LOGGING_LEVEL_INFO:
      return log::Level::Debug;
    case ORT_LOGGING_LEVEL_WARNING:
      return log::Level::Warn;
    default:
      return log::Level::Error;
  }
}

// The runtime's own messages go to the engine's logging facade instead of stderr.
void ORT_API_CALL log_from_runtime(void*, OrtLoggingLevel severity, const char* category,
                                   const char* logid, const char* code_location,
                                   const char* message) {
  try {
    const log::Level level = level_of(severity);
    if (!log::enabled(level)) return;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    log::emit(level, kLogTarget, text(message),
              {{"category", text(category)},
               {"logid", text(logid)},
               {"code_location", text(code_location)}});
  } catch (...) {
    // An exception must not unwind into the runtime's C frames; a lost log line is harmless.
  }
}

std::string dl_error_text() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// Finds and opens the library; the first candidate that opens wins.
void* open_library(std::string& opened_path, std::string& failure) {
  const char* from_env = std::getenv("ORT_DYLIB_PATH");
  if (from_env && *from_env) {
    opened_path = from_env;
    void* h = dlopen(from_env, RTLD_NOW | RTLD_LOCAL);
    if (!h)
      failure = "failed to load the ONNX Runtime library '" + opened_path +
                "' (ORT_DYLIB_PATH): " + dl_error_text();
    return h;
  }
  failure = "failed to load the ONNX Runtime library:";
  const char* candidates[] = {"libonnxruntime.so.1", "libonnxruntime.so"};
  bool first = true;
  for (const char* name : candidates) {
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h) {
      opened_path = name;
      failure.clear();
      return h;
    }
    failure += std::string(first ? " '" : "; '") + name + "': " + dl_error_text();
    first = false;
  }
  return nullptr;
}

std::optional<RuntimeError> load_api() {
  std::string path, failure;
  void* handle = open_library(path, failure);
  if (!handle) return RuntimeError(failure, ORT_FAIL);

  using GetApiBaseFn = const OrtApiBase* (*)();
  dlerror();
  auto get_api_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  if (!get_api_base) {
    std::string reason = dl_error_text();
    dlclose(handle);
    return RuntimeError("the ONNX Runtime library '" + path + "' has no OrtGetApiBase: " + reason,
                        ORT_FAIL);
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base ? base->GetApi(kApiVersion) : nullptr;
  if (!api) {
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    dlclose(handle);
    return RuntimeError("the ONNX Runtime library '" + path + "' (version " + version +
                            ") does not offer API version " + std::to_string(kApiVersion),
                        ORT_FAIL);
  }
  // The library stays loaded until the process ends.
  g_api.store(api, std::memory_order_release);
  return std::nullopt;
}

}  // namespace

const OrtApi& api() {
  return *g_api.load(std::memory_order_acquire);
}

OrtEnv* env() {
  return g_env.load(std::memory_order_acquire);
}

std::optional<RuntimeError> ensure_runtime() {
  if (g_env.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(g_load_mutex);
  if (g_env.load(std::memory_order_acquire)) return std::nullopt;
  if (!g_api.load(std::memory_order_acquire)) {
    if (auto e = load_api()) return e;
  }
  EnvOwner owner;
  if (auto e = check(api().CreateEnvWithCustomLogger(
          log_from_runtime, nullptr, ORT_LOGGING_LEVEL_WARNING, "default", owner.out())))
    return e;
  // Telemetry is on by default in the runtime binding; on Linux it records nothing, and a refusal
  // would not stop any session from working, so it is not a failure.
  check(api().EnableTelemetryEvents(owner.get()));
  OrtEnv* raw = owner.get();
  g_env_owner.emplace(std::move(owner));
  g_env.store(raw, std::memory_order_release);
  return std::nullopt;
}

std::optional<RuntimeError> check(OrtStatus* status) {
  if (!status) return std::nullopt;
  StatusOwner owner(status);
  const char* msg = api().GetErrorMessage(status);
  return RuntimeError(msg ? msg : "", static_cast<int>(api().GetErrorCode(status)));
}

AllocatedText::~AllocatedText() {
  if (!p_) return;
  OrtAllocator* allocator = nullptr;
  if (!check(api().GetAllocatorWithDefaultOptions(&allocator)) && allocator)
    check(api().AllocatorFree(allocator, p_));
}

std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "f32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "u8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "i8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return "u16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "i16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "i32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "i64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "f16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "f64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return "u32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      return "u64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
      return "c64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
      return "c128";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return "bf16";
    default:
      return "element type " + std::to_string(static_cast<int>(type));
  }
}

}  // namespace vorn_ocr_core::ort
