#include "core/memory.h"

#include "core/inference/ort_runtime.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn_ocr_core {

void release_free_memory() noexcept {
  ort::release_cached_memory();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vorn_ocr_core
