// What the processor offers the pixel kernels, probed once per process.
#pragma once

namespace vorn_ocr_core {

struct CpuFeatures {
  bool sse41 = false;
  bool sse42 = false;
  bool ssse3 = false;
  // The next three count only when the operating system saves the AVX register state.
  bool avx = false;
  bool avx2 = false;
  bool fma = false;
};

// The running processor's features; the first call probes, later calls answer the cached value.
// All false on processors that are not x86.
const CpuFeatures& cpu_features();

}  // namespace vorn_ocr_core
