#include "core/inference/ort_runtime.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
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

// The CPU allocator every session of the engine shares. Large blocks freed during a call are
// kept and handed out again within it (the pages stay mapped, as in the runtime's own arena),
// and release_cached_memory() gives them all back once the call is over. The runtime's arena
// would instead keep its largest call's blocks for the life of the process.
class CachingAllocator {
 public:
  static constexpr size_t kAlignment = 64;
  // Smaller blocks go straight to the C library, whose heap reuses them well enough.
  static constexpr size_t kCachedFrom = size_t{1} << 20;

  CachingAllocator() {
    face_.owner = this;
    OrtAllocator& b = face_.base;
    b.version = kApiVersion;
    b.Alloc = [](OrtAllocator* self, size_t size) { return of(self).allocate(size); };
    b.Free = [](OrtAllocator* self, void* p) { of(self).free(p); };
    b.Info = [](const OrtAllocator* self) -> const OrtMemoryInfo* {
      return reinterpret_cast<const Face*>(self)->owner->info_;
    };
    b.Reserve = [](OrtAllocator* self, size_t size) { return of(self).allocate(size); };
  }

  // Needs the API: called once the library is loaded.
  std::optional<RuntimeError> register_with(OrtEnv* env) {
    if (!info_) {
      if (auto e = check(api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info_)))
        return e;
    }
    return check(api().RegisterAllocator(env, &face_.base));
  }

  // Gives every kept block back to the system.
  void release_cached() {
    std::vector<std::pair<void*, size_t>> blocks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [size, p] : cached_) {
        blocks.emplace_back(p, size);
        sizes_.erase(p);
      }
      cached_.clear();
    }
    for (const auto& [p, size] : blocks) unmap(p, size);
  }

 private:
  // What the runtime holds: the C table, and beside it the object it belongs to.
  struct Face {
    OrtAllocator base;  // first: the runtime passes &base back as `this_`
    CachingAllocator* owner;
  };
  static_assert(std::is_standard_layout_v<Face>);

  static CachingAllocator& of(OrtAllocator* self) { return *reinterpret_cast<Face*>(self)->owner; }

  void* allocate(size_t size) {
    if (size == 0) size = 1;
    const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (rounded < size) return nullptr;
    if (rounded < kCachedFrom) return aligned(rounded);
    std::vector<std::pair<void*, size_t>> unusable;
    void* p = nullptr;
    {
      std::lock_guard lock(mutex_);
      // The smallest kept block that fits, unless it would waste more than the request.
      auto it = cached_.lower_bound(rounded);
      if (it != cached_.end() && it->first / 2 <= rounded) {
        p = it->second;
        cached_.erase(it);
      } else {
        // Kept blocks too small for this request would only sit idle beside the new one.
        for (auto small = cached_.begin(); small != cached_.end() && small->first < rounded;) {
          unusable.emplace_back(small->second, small->first);
          sizes_.erase(small->second);
          small = cached_.erase(small);
        }
      }
    }
    for (const auto& [q, q_size] : unusable) unmap(q, q_size);
    if (p) return p;
    p = map(rounded);
    if (p) {
      std::lock_guard lock(mutex_);
      sizes_.emplace(p, rounded);
    }
    return p;
  }

  void free(void* p) {
    if (!p) return;
    {
      std::lock_guard lock(mutex_);
      if (auto it = sizes_.find(p); it != sizes_.end()) {
        cached_.emplace(it->second, p);
        return;
      }
    }
    std::free(p);
  }

  static void* aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, kAlignment, size) == 0 ? p : nullptr;
  }

  // A large block is mapped on its own, with huge pages where the system grants them, and
  // filled in one go: a fresh block would otherwise be faulted in page by page on the run's
  // critical path, once every call, since blocks go back to the system between calls.
  static void* map(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, size, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(p, size, MADV_POPULATE_WRITE);
#endif
    return p;
  }
  // Called with the mutex not held; `size` is the block's mapped size.
  static void unmap(void* p, size_t size) {
    munmap(p, size);
  }

  Face face_{};
  OrtMemoryInfo* info_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<void*, size_t> sizes_;  // every large block, in use or kept
  std::multimap<size_t, void*> cached_;      // large blocks kept for reuse, by size
};

Immortal<CachingAllocator> g_allocator_storage;
std::atomic<CachingAllocator*> g_allocator{nullptr};

std::string dl_error_text() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// The folder of the running program, or empty when it cannot be told.
std::string program_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Finds and opens the library; the first candidate that opens wins. ORT_DYLIB_PATH, when set,
// is the only candidate. Otherwise the library beside the program comes first (where the build
// and an installation put it), then the system's search.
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
  std::vector<std::string> candidates;
  if (const std::string folder = program_folder(); !folder.empty())
    candidates.push_back(folder + "/libonnxruntime.so.1");
  candidates.push_back("libonnxruntime.so.1");
  candidates.push_back("libonnxruntime.so");
  failure = "failed to load the ONNX Runtime library (ORT_DYLIB_PATH is not set); tried";
  bool first = true;
  for (const std::string& name : candidates) {
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
      opened_path = name;
      failure.clear();
      return h;
    }
    failure += std::string(first ? " '" : "; '") + name + "': " + dl_error_text();
    first = false;
  }
  failure += ". Set ORT_DYLIB_PATH to the library's path.";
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
  // Without the shared allocator each session keeps the runtime's own arena: slower to give
  // memory back, never wrong, so a refusal is not a failure.
  CachingAllocator& allocator = g_allocator_storage.emplace();
  if (!allocator.register_with(raw)) g_allocator.store(&allocator, std::memory_order_release);
  g_env_owner.emplace(std::move(owner));
  g_env.store(raw, std::memory_order_release);
  return std::nullopt;
}

bool shared_allocator_registered() {
  return g_allocator.load(std::memory_order_acquire) != nullptr;
}

void release_cached_memory() {
  if (CachingAllocator* a = g_allocator.load(std::memory_order_acquire)) a->release_cached();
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
