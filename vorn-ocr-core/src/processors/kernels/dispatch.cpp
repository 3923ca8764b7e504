// The one place where the kernels' variants are chosen. Each kernel has a slot that first holds
// its selector; the selector's first call stores the chosen variant there. Two threads may race
// to select: both store the same pointer, so relaxed ordering suffices.
#include <atomic>

#include "processors/kernels/kernels.h"

namespace vorn_ocr_core {

// Baseline shares the final return with any value outside the enumeration, as in the other
// switches here.
const char* kernel_variant_name(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return "avx2";
    case KernelVariant::Sse4:
      return "sse4";
    case KernelVariant::Baseline:
      break;
  }
  return "baseline";
}

namespace {

// avx, avx2 and fma are set only if the operating system saves the AVX registers, so this covers
// system support as well. A processor with AVX2 but no FMA fails here and is tested for the SSE4
// level next.
bool has_avx2_level(const CpuFeatures& f) {
  return f.avx && f.avx2 && f.fma && f.sse41 && f.ssse3;
}
bool has_sse4_level(const CpuFeatures& f) {
  return f.sse41 && f.sse42 && f.ssse3;
}

}  // namespace

// Tests the most demanding level first; the order matters because a processor can satisfy both.
KernelVariant select_variant(const CpuFeatures& features) {
  if (has_avx2_level(features)) return KernelVariant::Avx2;
  if (has_sse4_level(features)) return KernelVariant::Sse4;
  return KernelVariant::Baseline;
}

// Uses the same predicates as select_variant, so whatever that picks for the running processor is
// reported as supported here.
bool variant_supported(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return has_avx2_level(cpu_features());
    case KernelVariant::Sse4:
      return has_sse4_level(cpu_features());
    case KernelVariant::Baseline:
      break;
  }
  return true;
}

// Only looks up the pointer and does not check the processor. Calling a variant whose instructions
// are absent can kill the process, so direct callers should ask variant_supported first.
ExtractNormalizedFn extract_channel_normalized_variant(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return &extract_channel_normalized_avx2;
    case KernelVariant::Sse4:
      return &extract_channel_normalized_sse4;
    case KernelVariant::Baseline:
      break;
  }
  return &extract_channel_normalized_baseline;
}

ExtractAffineFn extract_channel_affine_variant(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return &extract_channel_affine_avx2;
    case KernelVariant::Sse4:
      return &extract_channel_affine_sse4;
    case KernelVariant::Baseline:
      break;
  }
  return &extract_channel_affine_baseline;
}

MaxF32Fn max_f32_variant(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return &max_f32_avx2;
    case KernelVariant::Sse4:
      return &max_f32_sse4;
    case KernelVariant::Baseline:
      break;
  }
  return &max_f32_baseline;
}

namespace {

// Declared ahead because the slots start out holding these addresses while the selector bodies
// store into the slots.
void select_normalized(std::span<const uint8_t> src, size_t channel, std::span<float> dst);
void select_affine(std::span<const uint8_t> src, size_t channel, float scale, float offset,
                   std::span<float> dst);
float select_max(std::span<const float> values);

// Initialised from a constant address, so the slot is ready before any dynamic initialisation runs
// and a kernel may be called from another static object's constructor.
std::atomic<ExtractNormalizedFn> normalized_slot{&select_normalized};
std::atomic<ExtractAffineFn> affine_slot{&select_affine};
std::atomic<MaxF32Fn> max_slot{&select_max};

// Runs on the first call and possibly on a few concurrent ones. It must forward its own arguments
// after storing the choice, or the call that triggered the selection would leave dst unfilled.
void select_normalized(std::span<const uint8_t> src, size_t channel, std::span<float> dst) {
  const ExtractNormalizedFn f = extract_channel_normalized_variant(select_variant(cpu_features()));
  normalized_slot.store(f, std::memory_order_relaxed);
  f(src, channel, dst);
}

void select_affine(std::span<const uint8_t> src, size_t channel, float scale, float offset,
                   std::span<float> dst) {
  const ExtractAffineFn f = extract_channel_affine_variant(select_variant(cpu_features()));
  affine_slot.store(f, std::memory_order_relaxed);
  f(src, channel, scale, offset, dst);
}

// Same scheme, but the result has to be passed back as well.
float select_max(std::span<const float> values) {
  const MaxF32Fn f = max_f32_variant(select_variant(cpu_features()));
  max_slot.store(f, std::memory_order_relaxed);
  return f(values);
}

}  // namespace

// One relaxed load and an indirect call: the selector at first, the chosen variant once the store
// is visible to this thread. The pointer publishes no other data, so no stronger ordering is
// needed.
void extract_channel_normalized(std::span<const uint8_t> src, size_t channel,
                                std::span<float> dst) {
  normalized_slot.load(std::memory_order_relaxed)(src, channel, dst);
}

void extract_channel_affine(std::span<const uint8_t> src, size_t channel, float scale, float offset,
                            std::span<float> dst) {
  affine_slot.load(std::memory_order_relaxed)(src, channel, scale, offset, dst);
}

float max_f32(std::span<const float> values) {
  return max_slot.load(std::memory_order_relaxed)(values);
}

}  // namespace vorn_ocr_core
