// The bytes of a whole picture (a capture, a preview bitmap). A full-screen picture is 8 MB,
// and a new buffer is first touched one 4 KiB page at a time; where a page fault is costly
// (about 10 µs in a virtual machine, against well under 1 µs on bare metal) that alone cost
// 20 ms per buffer, several times over on the way from Alt+Q to the frozen screen. Buffers
// of 2 MiB and more therefore start on a 2 MiB boundary and ask for huge pages, which the
// kernel faults in 512 times fewer steps where it offers them, and in 4 KiB pages otherwise.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace velmora_shell {

template <class T>
struct PictureAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t(2) << 20;

  PictureAllocator() = default;
  template <class U>
  PictureAllocator(const PictureAllocator<U>&) noexcept {}  // NOLINT: allocators convert

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kHugePage) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }

  template <class U>
  bool operator==(const PictureAllocator<U>&) const noexcept {
    return true;
  }
};

using PictureBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

// `bytes` made n bytes long, the new ones zero. Pixel buffers of the engine's own type cannot
// take the allocator above; where one is new and 2 MiB or more, huge pages are asked for over
// the 2 MiB-aligned span inside it only while its pages are first touched here, and the hint
// is withdrawn at once, so that the memory, once freed back to malloc, serves small blocks in
// small pages as before.
inline void resize_picture(std::vector<uint8_t>& bytes, size_t n) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (n <= bytes.capacity() || n < 2 * kHugePage) {
    bytes.resize(n);
    return;
  }
  bytes.reserve(n);
  const auto at = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + n) & ~(kHugePage - 1);
  const bool advised =
      end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
  bytes.resize(n);
  if (advised) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
}

}  // namespace velmora_shell
