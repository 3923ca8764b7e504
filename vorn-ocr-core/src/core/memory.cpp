/*
 * Forwards to the runtime layer, whose C header memory.h thereby avoids.
 */
#include "core/memory.h"

#include "core/inference/ort_runtime.h"

namespace vorn_ocr_core {

void release_free_memory() noexcept {
  ort::release_cached_memory();
}

}  // namespace vorn_ocr_core
