#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "processors/kernels/kernels.h"

using namespace vorn_ocr_core;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr KernelVariant kVariants[] = {KernelVariant::Baseline, KernelVariant::Sse4,
                                       KernelVariant::Avx2};

// `size` bytes that end exactly where an inaccessible page begins: a kernel that loads one byte
// past its source crashes here in any build, not only under AddressSanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), size_(size) {
    const size_t data_pages = (size + page_ - 1) / page_ + 1;
    length_ = (data_pages + 1) * page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    if (mprotect(base_ + data_pages * page_, page_, PROT_NONE) != 0) std::abort();
    data_ = base_ + data_pages * page_ - size;
  }
  ~GuardedBytes() { munmap(base_, length_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::span<uint8_t> span() { return {data_, size_}; }

 private:
  size_t page_;
  size_t size_;
  size_t length_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

bool same_bits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

std::string describe(KernelVariant v, size_t n, size_t channel, size_t src_len) {
  return std::string(kernel_variant_name(v)) + " n=" + std::to_string(n) +
         " channel=" + std::to_string(channel) + " src_len=" + std::to_string(src_len);
}

// Per-value references written from the definitions, independent of the library's helpers.
float normalized_reference(uint8_t b) {
  float t = static_cast<float>(b) / 255.0f;
  float u = t + -0.5f;
  return u + u;
}
float affine_reference(uint8_t b, float scale, float offset) {
  float p = static_cast<float>(b) * scale;
  return p + offset;
}

constexpr size_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 17, 31, 1000};
constexpr float kGuard = -12345.0f;

// Runs `kernel` over sources that are either 3n bytes (whole pixels) or just long enough for
// the last channel byte, and checks every value and that nothing past n is written.
template <class Kernel, class Reference>
void check_channel_kernel(KernelVariant v, Kernel kernel, Reference reference) {
  std::mt19937 rng(7);
  for (size_t n : kLengths) {
    for (size_t channel = 0; channel < 3; ++channel) {
      const size_t shortest = n == 0 ? channel : channel + 3 * (n - 1) + 1;
      for (size_t src_len : {shortest, 3 * n + (n == 0 ? channel : 0)}) {
        GuardedBytes src(src_len);
        for (uint8_t& b : src.span()) b = static_cast<uint8_t>(rng());
        if (src_len > 0) src.span()[src_len - 1] = 255;
        std::vector<float> dst(n + 9, kGuard);
        kernel(std::span<const uint8_t>(src.span()), channel, std::span<float>(dst).first(n));
        for (size_t k = 0; k < n; ++k) {
          const float want = reference(src.span()[channel + 3 * k]);
          ASSERT_TRUE(same_bits(dst[k], want)) << describe(v, n, channel, src_len) << " k=" << k
                                               << " got " << dst[k] << " want " << want;
        }
        for (size_t k = n; k < dst.size(); ++k)
          ASSERT_TRUE(same_bits(dst[k], kGuard))
              << describe(v, n, channel, src_len) << " wrote past n at " << k;
      }
    }
  }
}

class KernelVariants : public ::testing::TestWithParam<KernelVariant> {
 protected:
  void SetUp() override {
    if (!variant_supported(GetParam()))
      GTEST_SKIP() << kernel_variant_name(GetParam()) << " not supported here";
  }
};

// Guards against vector lanes that compute in another order or precision than the per-value
// definition, wrong gather offsets, tails that drop or repeat pixels, and loads past the source.
TEST_P(KernelVariants, NormalizedMatchesValueByValueLoop) {
  check_channel_kernel(GetParam(), extract_channel_normalized_variant(GetParam()),
                       normalized_reference);
}

TEST_P(KernelVariants, AffineMatchesValueByValueLoop) {
  struct Coeffs {
    float scale, offset;
  };
  // The detector's coefficients, identity, a negative-zero offset and awkward magnitudes.
  const Coeffs cases[] = {{(1.0f / 255.0f) / 0.229f, (-0.485f) / 0.229f},
                          {1.0f, 0.0f},
                          {1.0f, -0.0f},
                          {-3.7e-3f, 1e7f},
                          {1e-30f, -1e-38f}};
  for (const Coeffs& c : cases) {
    SCOPED_TRACE("scale=" + std::to_string(c.scale) + " offset=" + std::to_string(c.offset));
    auto kernel = extract_channel_affine_variant(GetParam());
    check_channel_kernel(
        GetParam(),
        [&](std::span<const uint8_t> src, size_t channel, std::span<float> dst) {
          kernel(src, channel, c.scale, c.offset, dst);
        },
        [&](uint8_t b) { return affine_reference(b, c.scale, c.offset); });
  }
}

// The recogniser relies on these exact values; a multiplication by 1/255 gives other bits.
TEST_P(KernelVariants, NormalizedKnownBytes) {
  std::vector<uint8_t> src;
  for (int i = 0; i < 9; ++i) src.insert(src.end(), {0, 128, 255});
  for (size_t channel = 0; channel < 3; ++channel) {
    std::vector<float> dst(9);
    extract_channel_normalized_variant(GetParam())(src, channel, dst);
    const float want = channel == 0 ? -1.0f : channel == 1 ? 0.003921628f : 1.0f;
    for (float v : dst) EXPECT_TRUE(same_bits(v, want)) << "channel " << channel << " got " << v;
  }
}

// Identity coefficients give the bytes back, and a zero product plus -0 is +0, not -0.
TEST_P(KernelVariants, AffineIdentityAndNegativeZeroOffset) {
  std::vector<uint8_t> src;
  for (int i = 0; i < 12; ++i) src.insert(src.end(), {0, static_cast<uint8_t>(i * 20), 255});
  std::vector<float> dst(12);
  extract_channel_affine_variant(GetParam())(src, 0, 1.0f, -0.0f, dst);
  for (float v : dst) EXPECT_TRUE(same_bits(v, 0.0f)) << v;
  extract_channel_affine_variant(GetParam())(src, 1, 1.0f, 0.0f, dst);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(dst[i], static_cast<float>(i * 20));
}

TEST_P(KernelVariants, MaxSpecialCases) {
  struct Case {
    const char* name;
    std::vector<float> values;
    float want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, -kInf},
      {"nan around three", {kNaN, 3.0f, kNaN}, 3.0f},
      {"only -inf", {-kInf}, -kInf},
      {"nine NaNs", std::vector<float>(9, kNaN), -kInf},
      {"seventeen NaNs", std::vector<float>(17, kNaN), -kInf},
      {"all negative", {-5.0f, -2.0f, -7.0f, -9.0f, -3.0f, -4.0f, -8.0f, -6.0f, -2.5f}, -2.0f},
      {"NaN first in a block",
       {kNaN, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f, -7.0f, -8.0f},
       -1.0f},
      {"+inf among NaNs", {kNaN, kNaN, kInf, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, kInf},
  };
  for (const Case& c : cases) {
    const float got = max_f32_variant(GetParam())(c.values);
    EXPECT_TRUE(same_bits(got, c.want))
        << kernel_variant_name(GetParam()) << " " << c.name << ": got " << got;
  }
}

// The largest value at every position of every length: blocks, each lane of the fold and the tail.
TEST_P(KernelVariants, MaxFindsLargestAtEveryPosition) {
  for (size_t n : kLengths) {
    for (size_t at = 0; at < n; ++at) {
      std::vector<float> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = (i % 3 == 0) ? kNaN : -static_cast<float>(i) - 1.0f;
      v[at] = 0.5f;
      ASSERT_EQ(max_f32_variant(GetParam())(v), 0.5f)
          << describe(GetParam(), n, 0, n) << " at=" << at;
    }
  }
}

// Every variant against the baseline on random data with NaNs, infinities and both zeros, so
// that even the sign of a zero maximum agrees across variants.
TEST_P(KernelVariants, MaxBitIdenticalToBaseline) {
  std::mt19937 rng(11);
  const float specials[] = {kNaN, 0.0f, -0.0f, kInf, -kInf};
  for (size_t n : kLengths) {
    for (int round = 0; round < 50; ++round) {
      std::vector<float> v(n);
      for (float& x : v) {
        const unsigned r = rng() % 8;
        x = r < 5 ? specials[r]
                  : std::ldexp(static_cast<float>(rng() % 2001) - 1000.0f, -(round % 4) * 8);
      }
      if (round % 2 == 0)
        for (float& x : v)
          if (x > 0) x = -x;  // rounds where zero is often the largest
      const float want = max_f32_baseline(v);
      const float got = max_f32_variant(GetParam())(v);
      ASSERT_TRUE(same_bits(got, want)) << describe(GetParam(), n, 0, n) << " round=" << round
                                        << " got " << got << " want " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, KernelVariants, ::testing::ValuesIn(kVariants), [](const auto& info) {
  return std::string(kernel_variant_name(info.param));
});

// A short source must stop the process rather than be read out of bounds.
TEST(KernelSourceCheck, ShortSourceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (KernelVariant v : kVariants) {
    if (!variant_supported(v)) continue;
    std::vector<uint8_t> src(24, 1);
    std::vector<float> dst(9);
    // Channel 2 of nine pixels needs 27 bytes.
    EXPECT_DEATH(extract_channel_normalized_variant(v)(src, 2, dst), "") << kernel_variant_name(v);
    EXPECT_DEATH(extract_channel_affine_variant(v)(src, 0, 1.0f, 0.0f, dst), "")
        << kernel_variant_name(v);
    // A channel offset beyond the source, even for one pixel.
    EXPECT_DEATH(extract_channel_normalized_variant(v)(std::span<const uint8_t>(src).first(2), 2,
                                                       std::span<float>(dst).first(1)),
                 "")
        << kernel_variant_name(v);
  }
}

TEST(KernelSelection, RuleByFeatures) {
  struct Case {
    const char* name;
    CpuFeatures f;
    KernelVariant want;
  };
  const CpuFeatures all{true, true, true, true, true, true};
  auto without = [&](bool CpuFeatures::*member) {
    CpuFeatures f = all;
    f.*member = false;
    return f;
  };
  const Case cases[] = {
      {"everything", all, KernelVariant::Avx2},
      {"no FMA", without(&CpuFeatures::fma), KernelVariant::Sse4},
      {"no AVX state", without(&CpuFeatures::avx), KernelVariant::Sse4},
      {"no AVX2", without(&CpuFeatures::avx2), KernelVariant::Sse4},
      {"AVX2 level needs no SSE4.2", without(&CpuFeatures::sse42), KernelVariant::Avx2},
      {"no SSSE3", without(&CpuFeatures::ssse3), KernelVariant::Baseline},
      {"no SSE4.1", without(&CpuFeatures::sse41), KernelVariant::Baseline},
      {"SSE4.1 and SSSE3 only", {true, false, true, false, false, false}, KernelVariant::Baseline},
      {"nothing", {}, KernelVariant::Baseline},
  };
  for (const Case& c : cases) EXPECT_EQ(select_variant(c.f), c.want) << c.name;
}

// Wrong CPUID bits or a missing check of the operating system's AVX state would pick a variant
// the machine cannot run; the compiler's own detection (which checks XCR0 too) is the witness.
TEST(KernelSelection, FeaturesMatchCompilerDetection) {
  const CpuFeatures& f = cpu_features();
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(f.sse41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(f.sse42, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(f.ssse3, __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(f.avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(f.fma, __builtin_cpu_supports("fma") != 0);
#endif
  EXPECT_TRUE(variant_supported(select_variant(f)));
}

// First calls race on several threads (each test runs in a fresh process, so the slots start
// unselected); every call must still answer the selected variant's result.
TEST(KernelDispatch, ConcurrentFirstCallsAgreeWithSelectedVariant) {
  const KernelVariant chosen = select_variant(cpu_features());
  std::vector<uint8_t> src(3 * 100);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37);
  std::vector<float> values(50);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i));
  values[13] = kNaN;

  std::vector<float> want_norm(100), want_aff(100);
  extract_channel_normalized_variant(chosen)(src, 1, want_norm);
  extract_channel_affine_variant(chosen)(src, 2, 0.5f, -3.0f, want_aff);
  const float want_max = max_f32_variant(chosen)(values);

  constexpr int kThreads = 8;
  std::vector<std::vector<float>> norm(kThreads, std::vector<float>(100)),
      aff(kThreads, std::vector<float>(100));
  std::vector<float> maxes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      extract_channel_normalized(src, 1, norm[t]);
      extract_channel_affine(src, 2, 0.5f, -3.0f, aff[t]);
      maxes[t] = max_f32(values);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(std::memcmp(norm[t].data(), want_norm.data(), 100 * sizeof(float)), 0) << t;
    EXPECT_EQ(std::memcmp(aff[t].data(), want_aff.data(), 100 * sizeof(float)), 0) << t;
    EXPECT_TRUE(same_bits(maxes[t], want_max)) << t;
  }
}

}  // namespace
