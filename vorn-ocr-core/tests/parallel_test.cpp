/*
 * Runs the parallel helpers under different thread limits and compares them with a plain loop. The
 * map must return results in index order however the items are scheduled, and the loop helper must
 * call its body once per index.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace vorn_ocr_core {
namespace {

// Uneven work per item, so that on many threads items finish out of order.
uint64_t work(size_t i) {
  uint64_t h = i * 0x9E3779B97F4A7C15ull;
  // Between 0 and 12000 rounds, depending on i % 7.
  for (size_t k = 0; k < (i % 7) * 2000; ++k)
    h = h * 6364136223846793005ull + 1442695040888963407ull;
  return h;
}

TEST(ParallelMap, InputOrderWhateverTheThreadCount) {
  constexpr size_t n = 2000;
  std::vector<uint64_t> sequential(n);
  for (size_t i = 0; i < n; ++i) sequential[i] = work(i);

  std::vector<uint64_t> one;
  {
    ScopedThreadLimit limit(1);
    one = parallel_map<uint64_t>(n, work);
  }
  std::vector<uint64_t> many;
  {
    // hardware_concurrency may return 0 or 1; the floor of 2 keeps this run from being limited to
    // one thread.
    ScopedThreadLimit limit(std::max(2u, std::thread::hardware_concurrency()));
    many = parallel_map<uint64_t>(n, work);
  }
  EXPECT_EQ(one, sequential);
  EXPECT_EQ(many, sequential);
}

// Results that are move-only and not default-constructible must still arrive in order.
TEST(ParallelMap, MoveOnlyResults) {
  struct Item {
    explicit Item(size_t v) : value(std::make_unique<size_t>(v)) {}
    std::unique_ptr<size_t> value;
  };
  const std::vector<Item> out = parallel_map<Item>(300, [](size_t i) { return Item(i * 3); });
  ASSERT_EQ(out.size(), 300u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(*out[i].value, i * 3);
  // Zero items must give an empty vector.
  EXPECT_TRUE(parallel_map<Item>(0, [](size_t i) { return Item(i); }).empty());
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  constexpr size_t n = 5000;
  // Atomics cannot be copied or moved, so the vector gets its full size here; the counters start
  // at zero.
  std::vector<std::atomic<int>> hits(n);
  parallel_for(n, [&](size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); });
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
}

}  // namespace
}  // namespace vorn_ocr_core
