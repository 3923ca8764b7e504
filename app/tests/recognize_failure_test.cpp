// A recognition that fails part-way (memory runs out inside the engine) must leave the engine
// usable: the lock was once left marked by the exception and every later recognition answered
// "OCR engine lock failed" until a restart.
//
// This executable replaces the global allocator so that a test can make every allocation of
// its own thread fail from the n-th one on.
// The replacement allocator below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <variant>

#include "recognition/recognize.h"
#include "synthetic_engine.h"

namespace {

thread_local long allocations_left = -1;  // below 0: no failure planned

// The runtime library reports its own allocation failures as status values; a failure
// injected into it could only cross its C interface, which no real one does.
bool called_from_the_runtime(void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libonnxruntime") != nullptr;
}

void* allocate(std::size_t size, void* caller) {
  if (allocations_left == 0 && !called_from_the_runtime(caller)) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Counts this thread's allocations while it lives.
thread_local long allocations_made = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations_made;
  return allocate(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
  ++allocations_made;
  return allocate(size, __builtin_return_address(0));
}
// The standard library's temporary buffers (stable_sort) take the nothrow form: it must come
// from the same allocator as the deletes below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations_made;
  try {
    return allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations_made;
  try {
    return allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace velmora {
namespace {

// A dark 64 x 32 picture with one white 16 x 8 box: the synthetic engine reads "x".
RgbFrame one_box() {
  RgbFrame picture(64, 32);
  for (uint32_t y = 12; y < 20; ++y) {
    for (uint32_t x = 24; x < 40; ++x) {
      uint8_t* p = picture.pixel(x, y);
      p[0] = p[1] = p[2] = 255;
    }
  }
  return picture;
}

bool reads_x(const OcrRunResult& result) {
  const auto* output = std::get_if<OcrOutput>(&result);
  return output != nullptr && output->text == "x";
}

TEST(RecognitionFailure, EveryAllocationFailureLeavesTheEngineUsable) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer owns the allocator; a failure thrown from a replaced one inside its runtime
  // ends the process. The normal build runs this test.
  GTEST_SKIP() << "replaces the global allocator, which the address sanitizer owns";
#endif
  OcrState state;
  testing::load_synthetic_engine(state);
  ASSERT_TRUE(reads_x(run_ocr(state, one_box(), false)));

  // How many allocations a whole recognition makes on this thread.
  const RgbFrame picture = one_box();
  RgbFrame copy = picture;
  allocations_made = 0;
  ASSERT_TRUE(reads_x(run_ocr(state, std::move(copy), false)));
  const long total = allocations_made;
  ASSERT_GT(total, 10);

  // Fail the n-th allocation and every later one, for each n: wherever memory runs out, the
  // next recognition reads the picture again.
  int failed_calls = 0;
  for (long n = 0; n < total; ++n) {
    RgbFrame input = picture;
    allocations_left = n;
    try {
      OcrRunResult result = run_ocr(state, std::move(input), false);
      allocations_left = -1;
      if (!reads_x(result)) ++failed_calls;
    } catch (const std::bad_alloc&) {
      allocations_left = -1;
      ++failed_calls;
    }
    ASSERT_FALSE(state.engine.poisoned()) << "allocation " << n << " of " << total;
    OcrRunResult next = run_ocr(state, picture, false);
    ASSERT_TRUE(reads_x(next)) << "after allocation " << n << " of " << total << " failed: "
                               << (std::holds_alternative<std::string>(next)
                                       ? std::get<std::string>(next)
                                       : std::get<OcrOutput>(next).text);
  }
  EXPECT_GT(failed_calls, 0);
}

}  // namespace
}  // namespace velmora
