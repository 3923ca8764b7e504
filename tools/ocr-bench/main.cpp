// ocr-bench [--models DIR] [--runs N] [--threads N] IMAGE.png...
// Builds the engine once, then per image runs predict N times after one warm-up and prints
// one JSON line: median whole-call time, median time inside the runtime's Run calls, the
// rest, and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/inference/run_stats.h"
#include "image/codec.h"
#include "vornocr/vornocr.h"

namespace {

int usage() {
  std::cerr << "usage: ocr-bench [--models DIR] [--runs N] [--threads N] IMAGE.png...\n";
  return 2;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path models = "models";
  int runs = 10;
  int threads = 0;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--models" || arg == "--runs" || arg == "--threads") && i + 1 >= argc)
      return usage();
    if (arg == "--models") {
      models = argv[++i];
    } else if (arg == "--runs") {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads") {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      images.push_back(arg);
    }
  }
  if (images.empty()) return usage();

  vorn_ocr::VORNOCRBuilder builder(models / "c0.bin", models / "c1.bin", models / "c2.bin");
  if (threads > 0) {
    vorn_ocr_core::SessionConfig config;
    config.intra_threads = static_cast<size_t>(threads);
    builder.session_config(config);
  }
  auto engine = std::move(builder).build();
  if (!engine) {
    std::cerr << engine.error().structural() << "\n";
    return 1;
  }

  for (const auto& path : images) {
    auto loaded = vorn_ocr_core::load_png(path);
    if (!loaded) {
      std::cerr << loaded.error().structural() << "\n";
      return 1;
    }
    const vorn_ocr_core::RgbImage image = vorn_ocr_core::to_rgb8(std::move(loaded).value());
    std::vector<double> totals, model_times;
    for (int r = 0; r <= runs; ++r) {
      std::vector<vorn_ocr_core::RgbImage> batch{image};
      const uint64_t run_before = vorn_ocr_core::run_stats::total_run_nanoseconds();
      const auto start = std::chrono::steady_clock::now();
      auto result = engine->predict(std::move(batch));
      const auto stop = std::chrono::steady_clock::now();
      const uint64_t run_after = vorn_ocr_core::run_stats::total_run_nanoseconds();
      if (!result) {
        std::cerr << result.error().structural() << "\n";
        return 1;
      }
      if (r == 0) continue;  // warm-up
      totals.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
      model_times.push_back(static_cast<double>(run_after - run_before) / 1e6);
    }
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
    };
    std::cout << line.dump() << "\n";
  }
  return 0;
}
