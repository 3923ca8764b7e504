// The engine's one shared data-parallel pool (oneTBB). Items may run in any order on any
// thread; results are always gathered in input order, so no result depends on the thread count.
//
//   std::vector<Crop> crops = parallel_map<Crop>(boxes.size(), [&](size_t i) { return
//   cut(boxes[i]); }); parallel_for(rows, [&](size_t y) { threshold_row(y); });
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

namespace vorn_ocr_core {

// Calls f(i) for i in [0, n), spread over the pool.
template <class F>
void parallel_for(size_t n, F&& f) {
  if (n == 0) return;
  if (n == 1) {
    f(size_t{0});
    return;
  }
  tbb::parallel_for(size_t{0}, n, [&](size_t i) { f(i); });
}

// Answers {f(0), ..., f(n-1)} in order; T need not be default-constructible.
template <class T, class F>
std::vector<T> parallel_map(size_t n, F&& f) {
  std::vector<std::optional<T>> slots(n);
  parallel_for(n, [&](size_t i) { slots[i].emplace(f(i)); });
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Limits the pool to `threads` workers while it lives (tests compare 1 thread with many).
class ScopedThreadLimit {
 public:
  explicit ScopedThreadLimit(size_t threads)
      : control_(tbb::global_control::max_allowed_parallelism, threads == 0 ? 1 : threads) {}

 private:
  tbb::global_control control_;
};

}  // namespace vorn_ocr_core
