// What the first touch of a fresh picture-sized buffer costs on a task thread: with 4 KiB
// pages, with huge pages asked for, and with huge pages asked for only while the buffer is
// first filled (the hint dropped at once, so that the memory, once freed, is plain again);
// beside them, a buffer kept from one round to the next and written again (as the capture of
// Alt+Q keeps its buffers). With a pause before each round, freed memory has time to go back
// to the system (a virtual machine's kernel reports free pages to its host after a couple of
// seconds, and a fresh page then costs a fault in the host), as between a user's presses.
//
//   fault-bench [MEGABYTES] [ROUNDS] [HEAP-FIRST 0|1] [PAUSE-MS]
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHuge = size_t{2} << 20;

void advise(const std::vector<uint8_t>& v, size_t bytes, int advice) {
  const auto at = reinterpret_cast<uintptr_t>(v.data());
  const auto begin = (at + kHuge - 1) & ~(kHuge - 1);
  const auto end = (at + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Reads a byte of every page, so that no write can be left out.
void check(const std::vector<uint8_t>& v) {
  unsigned sum = 0;
  for (size_t i = 0; i < v.size(); i += 4096) sum += v[i];
  if (sum != 7 * ((v.size() + 4095) / 4096)) std::abort();
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

enum class Mode { Plain, Huge, HugeWhileFilled, Kept };

struct Round {
  double ms = 0;
  long faults = 0;
};

// A zero-filled buffer, written once more as a conversion would, then freed and the heap
// trimmed, on a thread of its own.
Round round_on_thread(size_t bytes, Mode mode) {
  static std::vector<uint8_t> kept;
  Round r;
  std::thread([&] {
    const long f0 = minor_faults();
    const auto t0 = Clock::now();
    std::vector<uint8_t> v;
    if (mode == Mode::Kept) v = std::move(kept);
    v.reserve(bytes);
    if (mode != Mode::Plain) advise(v, bytes, MADV_HUGEPAGE);
    v.resize(bytes, 0);
    std::memset(v.data(), 7, bytes);
    if (mode == Mode::HugeWhileFilled) advise(v, bytes, MADV_NOHUGEPAGE);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.faults = minor_faults() - f0;
    check(v);
    if (mode == Mode::Kept) kept = std::move(v);
    v = {};
    malloc_trim(0);
  }).join();
  return r;
}

void report(const char* name, std::vector<Round> rounds) {
  std::sort(rounds.begin(), rounds.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
  const Round& m = rounds[rounds.size() / 2];
  std::printf("%-34s median %6.2f ms (%5ld faults)  min %6.2f  max %6.2f\n", name, m.ms, m.faults,
              rounds.front().ms, rounds.back().ms);
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 6.2;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const size_t bytes = size_t(mb * 1024 * 1024);
  // Without a threshold fixed here, malloc keeps the first block's pages for the next one and
  // no round after the first measures fresh memory.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (argc > 3 && std::atoi(argv[3]) != 0)
    std::thread([] {
      // As the engine does: a large block freed raises malloc's mapping threshold, so later
      // picture-sized blocks come from the heap.
      std::vector<uint8_t> big(size_t{24} << 20, 1);
      if (big[100] != 1) std::abort();
    }).join();
  const int pause_ms = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
  const auto pause = [pause_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  };
  (void)round_on_thread(bytes, Mode::Kept);  // the kept buffer's first filling
  std::vector<Round> plain, huge, filled, kept;
  for (int i = 0; i < rounds; ++i) {
    pause();
    plain.push_back(round_on_thread(bytes, Mode::Plain));
    pause();
    huge.push_back(round_on_thread(bytes, Mode::Huge));
    pause();
    filled.push_back(round_on_thread(bytes, Mode::HugeWhileFilled));
    pause();
    kept.push_back(round_on_thread(bytes, Mode::Kept));
  }
  std::printf("%.1f MB, %d rounds, %d ms pause before each\n", mb, rounds, pause_ms);
  report("4 KiB pages", plain);
  report("huge pages asked", huge);
  report("huge pages asked while filled", filled);
  report("kept, written again", kept);
  return 0;
}
