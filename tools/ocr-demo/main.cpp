// ocr-demo [--models DIR] IMAGE.png...
// Builds the engine from DIR/c0.bin, c1.bin, c2.bin and prints one JSON line per image with
// its regions in reading order. A failure prints the error's structural form and exits 1.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/codec.h"
#include "vornocr/vornocr.h"

namespace {

int usage() {
  std::cerr << "usage: ocr-demo [--models DIR] IMAGE.png...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path models = "models";
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--models") {
      if (++i >= argc) return usage();
      models = argv[i];
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else {
      images.push_back(arg);
    }
  }
  if (images.empty()) return usage();

  auto engine = vorn_ocr::VORNOCRBuilder(models / "c0.bin", models / "c1.bin", models / "c2.bin").build();
  if (!engine) {
    std::cerr << engine.error().structural() << "\n";
    return 1;
  }
  for (const auto& path : images) {
    auto image = vorn_ocr_core::load_png(path);
    if (!image) {
      std::cerr << image.error().structural() << "\n";
      return 1;
    }
    std::vector<vorn_ocr_core::RgbImage> batch;
    batch.push_back(vorn_ocr_core::to_rgb8(std::move(image).value()));
    auto results = engine->predict(std::move(batch));
    if (!results) {
      std::cerr << results.error().structural() << "\n";
      return 1;
    }
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const auto& r : results.value().front().regions) {
      nlohmann::ordered_json polygon = nlohmann::ordered_json::array();
      for (const auto& p : r.polygon) polygon.push_back({p.x, p.y});
      regions.push_back({{"polygon", polygon},
                         {"confidence", r.confidence ? nlohmann::ordered_json(*r.confidence) : nlohmann::ordered_json()},
                         {"text", r.text ? *r.text : std::string()}});
    }
    nlohmann::ordered_json line = {{"image", path}, {"regions", regions}};
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  }
  return 0;
}
