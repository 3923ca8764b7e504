// Times every pixel-kernel variant this processor supports on one 1920x1080 RGB frame and
// prints one JSON line per kernel and variant.
//
//   build/tools/kernel-bench [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "processors/kernels/kernels.h"

using namespace vorn_ocr_core;

namespace {

constexpr size_t kWidth = 1920;
constexpr size_t kHeight = 1080;
constexpr size_t kPixels = kWidth * kHeight;

volatile float g_sink = 0;  // keeps the timed work observable

// Makes one untimed call, then `iterations` timed ones, and sorts the times so the best is the
// first element. The median is the element at size / 2, the upper of the two middle ones for an
// even count: 30 times give index 15, the 16th smallest. `iterations` must be at least 1, because
// front() needs an element; main clamps it.
template <class F>
void report(const char* kernel, KernelVariant variant, size_t values, int iterations, F run) {
  std::vector<double> ms;
  run();  // warm-up: page faults and caches
  for (int i = 0; i < iterations; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double best = ms.front();
  const double median = ms[ms.size() / 2];
  // Values per millisecond divided by 1e6 is billions per second: 6,220,800 values with a best
  // time of 2 ms print as 3.110. "selected" marks the variant select_variant picks for this
  // processor's features.
  std::printf(
      "{\"kernel\":\"%s\",\"variant\":\"%s\",\"selected\":%s,\"values\":%zu,\"iterations\":%d,"
      "\"best_ms\":%.4f,\"median_ms\":%.4f,\"gvalues_per_s\":%.3f}\n",
      kernel, kernel_variant_name(variant),
      variant == select_variant(cpu_features()) ? "true" : "false", values, iterations, best,
      median, static_cast<double>(values) / (best * 1e6));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc" and "-5" both end up as one iteration.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  // The fixed seed gives each variant, and each start of the program, the same frame bytes.
  std::mt19937 rng(1);
  std::vector<uint8_t> frame(kPixels * 3);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
  std::vector<float> planes(kPixels * 3);
  std::vector<float> scores(kPixels * 3);
  std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
  for (float& s : scores) s = dist(rng);

  for (KernelVariant v : {KernelVariant::Baseline, KernelVariant::Sse4, KernelVariant::Avx2}) {
    if (!variant_supported(v)) continue;
    const auto normalized = extract_channel_normalized_variant(v);
    const auto affine = extract_channel_affine_variant(v);
    const auto max = max_f32_variant(v);
    const std::span<float> all(planes);
    // Three planes per frame, as the recogniser and the normaliser call them.
    report("extract_channel_normalized", v, kPixels * 3, iterations, [&] {
      // Plane c is filled from channel 2 - c, so the channel order is reversed; the planes start
      // at floats 0, 2,073,600 and 4,147,200.
      for (size_t c = 0; c < 3; ++c) normalized(frame, 2 - c, all.subspan(c * kPixels, kPixels));
      g_sink = g_sink + planes[kPixels / 2];
    });
    report("extract_channel_affine", v, kPixels * 3, iterations, [&] {
      for (size_t c = 0; c < 3; ++c)
        affine(frame, 2 - c, 0.017125f, -2.1179f, all.subspan(c * kPixels, kPixels));
      g_sink = g_sink + planes[kPixels / 2];
    });
    report("max_f32", v, scores.size(), iterations, [&] { g_sink = g_sink + max(scores); });
  }
  return 0;
}
