// ocr-bench [--models DIR] [--runs N] [--threads N] [--pause-ms N] IMAGE.png...
// Builds the engine once, then per image runs predict N times after one warm-up and prints
// one JSON line: median whole-call time, median time inside the runtime's Run calls, the
// rest, the process's peak resident memory, its resident memory once the engine was built
// (before any image) and after the image's last run had returned. --pause-ms waits between
// runs, as a program that reads one region once a second does. An image that cannot be read
// or recognised is reported on stderr and the others still run; the exit status is then 1.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/tool_support.h"
#include "core/inference/run_stats.h"
#include "engine/model_set.h"
#include "image/codec.h"
#include "vornocr/vornocr.h"

namespace {

constexpr const char* kUsage =
    "usage: ocr-bench [--models DIR] [--runs N] [--threads N] [--pause-ms N] IMAGE.png...\n"
    "  --runs N      timed runs per image after one warm-up, 1 to 100000 (default 10)\n"
    "  --threads N   the runtime's threads per model, 1 to 4 x the processors (default: its own)\n"
    "  --pause-ms N  pause between runs in milliseconds, 0 to 60000 (default 0)\n";

// Status 2 is kept for a bad command line, apart from the 1 that main returns when the engine or
// an image fails.
int usage(const std::string& problem = {}) {
  if (!problem.empty()) std::cerr << "ocr-bench: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

// Takes its own copy, so sorting leaves the caller's run order alone. {5, 1, 3} gives 3 and {4, 1,
// 3, 2} gives (2 + 3) / 2 = 2.5. The vector must not be empty: n / 2 - 1 would wrap around.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// This is the high-water mark of the whole process and never falls, so a small image listed after
// a large one still shows the large one's peak.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The replace handler writes U+FFFD for bytes that are not valid UTF-8, which a file name may
// hold; the default handler would throw. Indent -1 keeps the object on one line.
std::string dump(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path models = "models";
  // Zero threads means the option was not given; it cannot be typed, since the accepted range
  // starts at 1.
  long long runs = 10, threads = 0, pause_ms = 0;
  // hardware_concurrency may return 0 when the count is unknown; max then makes the limit 4. With
  // 8 processors it is 32.
  const long long max_threads =
      4 * static_cast<long long>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--models" || arg == "--runs" || arg == "--threads" || arg == "--pause-ms") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      const std::string value = argv[++i];
      // Writes `out` only when the parse succeeds, so a refused value never replaces the default.
      const auto number = [&](long long min, long long max, long long& out) {
        const auto parsed = vorn_tools::parse_bounded(value, min, max);
        if (parsed) out = *parsed;
        return parsed.has_value();
      };
      const auto range = [&](long long min, long long max) {
        return arg + ": '" + value + "' is not a whole number from " + std::to_string(min) +
               " to " + std::to_string(max);
      };
      if (arg == "--models") {
        models = value;
      } else if (arg == "--runs") {
        if (!number(1, 100000, runs)) return usage(range(1, 100000));
      } else if (arg == "--threads") {
        if (!number(1, max_threads, threads)) return usage(range(1, max_threads));
      } else if (!number(0, 60000, pause_ms)) {
        return usage(range(0, 60000));
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      // A lone "-" also lands here and is taken as an image path, because the option test wants
      // more than one character.
      images.push_back(arg);
    }
  }
  if (images.empty()) return usage("no image given");

  const velmora::ModelSetPaths files = velmora::model_set_paths(models);
  vorn_ocr::VORNOCRBuilder builder(files.det, files.rec, files.dict);
  if (threads > 0) {
    vorn_ocr_core::SessionConfig config;
    config.intra_threads = static_cast<size_t>(threads);
    builder.session_config(config);
  }
  // build() is called on an rvalue and may consume the builder, so each setting has to be made
  // before this line.
  auto engine = std::move(builder).build();
  if (!engine) {
    std::cerr << "ocr-bench: " << vorn_tools::error_text(engine.error()) << "\n";
    return 1;
  }
  // Read once, before any image is loaded, so each output line carries the same rss_built_mb.
  const double rss_built = vorn_tools::current_rss_mb();

  bool failed = false;
  for (const auto& path : images) {
    auto loaded = vorn_ocr_core::load_png(path);
    if (!loaded) {
      std::cerr << "ocr-bench: " << vorn_tools::error_text(loaded.error()) << "\n";
      failed = true;
      continue;
    }
    const vorn_ocr_core::RgbImage image = vorn_ocr_core::to_rgb8(std::move(loaded).value());
    std::vector<double> totals, model_times;
    bool ok = true;
    // The bound is inclusive because run 0 is the warm-up: 10 runs make 11 predict calls.
    for (long long r = 0; r <= runs && ok; ++r) {
      // The pause lies outside the timed span. It also comes between the warm-up and the first
      // timed run, so that run starts after the same idle time as the others.
      if (r > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      // predict is handed the batch by move, so each run needs a fresh copy of the image; making
      // it here keeps the copy out of the measured time.
      std::vector<vorn_ocr_core::RgbImage> batch{image};
      // The counter is a running total, so one call's share is the difference between two
      // readings. Both readings stand outside the clock's start and stop and add nothing to the
      // whole-call time.
      const uint64_t run_before = vorn_ocr_core::run_stats::total_run_nanoseconds();
      const auto start = std::chrono::steady_clock::now();
      auto result = engine->predict(std::move(batch));
      const auto stop = std::chrono::steady_clock::now();
      const uint64_t run_after = vorn_ocr_core::run_stats::total_run_nanoseconds();
      if (!result) {
        std::cerr << "ocr-bench: " << vorn_ocr_core::path_display(path) << ": "
                  << vorn_tools::error_text(result.error()) << "\n";
        // One failed run drops the image: the times already gathered go unused and no JSON line is
        // printed for it.
        ok = false;
        break;
      }
      if (r == 0) continue;  // warm-up
      totals.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
      model_times.push_back(static_cast<double>(run_after - run_before) / 1e6);
    }
    if (!ok) {
      failed = true;
      continue;
    }
    // The last run's result has been destroyed by now, while `image` is still held and counts
    // towards this figure.
    const double rss_after = vorn_tools::current_rss_mb();
    // The two medians are taken separately, so other_ms is a difference of medians, not the median
    // of each run's rest. Totals 10, 20, 30 with model times 9, 12, 29 give 20 - 12 = 8, though
    // the rests are 1, 8, 1 with median 1.
    const double total_ms = median(totals);
    const double model_ms = median(model_times);
    nlohmann::ordered_json line = {
        {"image", path},
        {"threads",
         threads > 0 ? nlohmann::ordered_json(threads) : nlohmann::ordered_json("default")},
        {"total_ms", total_ms},
        {"model_ms", model_ms},
        {"other_ms", total_ms - model_ms},
        {"peak_rss_mb", peak_rss_mb()},
        {"rss_built_mb", rss_built},
        {"rss_after_mb", rss_after},
    };
    std::cout << dump(line) << "\n";
  }
  return failed ? 1 : 0;
}
