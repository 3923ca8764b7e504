// Pixel kernels on the engine's hot paths, each with a baseline (SSE2), an SSE4 and an AVX2
// variant. A kernel's first call picks the best variant the processor supports; every later
// call goes straight to it. All variants give bit-identical results (no fused multiply-add).
//
//   // One plane of the recogniser's input: (byte / 255 - 0.5) * 2 of the blue channel.
//   extract_channel_normalized(row_bytes, 2, plane_row);
//   // One normaliser plane: byte * alpha + beta.
//   extract_channel_affine(image.data, 0, alpha, beta, plane);
//   float best = max_f32(step_scores);  // NaN ignored; -inf when empty
//
// Any thread may call them. The source is packed three-byte pixels; a channel kernel reads
// src[channel + 3k] for k < dst.size() and writes dst[k]. A source too short for that is a
// programming error and aborts the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "processors/kernels/cpu_features.h"

namespace vorn_ocr_core {

// dst[k] = ((f32(byte) / 255) + (-0.5)) doubled, in [-1, 1].
void extract_channel_normalized(std::span<const uint8_t> src, size_t channel, std::span<float> dst);

// dst[k] = f32(byte) * scale + offset, two roundings.
void extract_channel_affine(std::span<const uint8_t> src, size_t channel, float scale, float offset,
                            std::span<float> dst);

// The largest value, NaN skipped; -inf for an empty or all-NaN list. Either zero may be
// answered when the largest value is zero and both signs occur.
float max_f32(std::span<const float> values);

// The variants, callable directly (tests, benchmarks). A variant runs only on a processor
// that has its features: see variant_supported.
enum class KernelVariant { Baseline, Sse4, Avx2 };

const char* kernel_variant_name(KernelVariant variant);  // "baseline", "sse4", "avx2"

// The selection rule: AVX2 with AVX, AVX2, FMA, SSE4.1 and SSSE3; else SSE4 with SSE4.1,
// SSE4.2 and SSSE3; else baseline.
KernelVariant select_variant(const CpuFeatures& features);

// Whether the running processor has the features the selection rule asks of `variant`.
bool variant_supported(KernelVariant variant);

void extract_channel_normalized_baseline(std::span<const uint8_t> src, size_t channel,
                                         std::span<float> dst);
void extract_channel_normalized_sse4(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst);
void extract_channel_normalized_avx2(std::span<const uint8_t> src, size_t channel,
                                     std::span<float> dst);

void extract_channel_affine_baseline(std::span<const uint8_t> src, size_t channel, float scale,
                                     float offset, std::span<float> dst);
void extract_channel_affine_sse4(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst);
void extract_channel_affine_avx2(std::span<const uint8_t> src, size_t channel, float scale,
                                 float offset, std::span<float> dst);

float max_f32_baseline(std::span<const float> values);
float max_f32_sse4(std::span<const float> values);
float max_f32_avx2(std::span<const float> values);

// The variant functions of one kernel, indexed by KernelVariant.
using ExtractNormalizedFn = void (*)(std::span<const uint8_t>, size_t, std::span<float>);
using ExtractAffineFn = void (*)(std::span<const uint8_t>, size_t, float, float, std::span<float>);
using MaxF32Fn = float (*)(std::span<const float>);

ExtractNormalizedFn extract_channel_normalized_variant(KernelVariant variant);
ExtractAffineFn extract_channel_affine_variant(KernelVariant variant);
MaxF32Fn max_f32_variant(KernelVariant variant);

}  // namespace vorn_ocr_core
