// ocr-demo [--models DIR] [--doc-orientation-model PATH] [--rectifier-model PATH]
//          [--textline-orientation-model PATH] [--text-type general|seal|table] [--word-boxes]
//          IMAGE.png...
// Builds the engine from DIR/c0.bin, c1.bin, c2.bin (and the optional stages given) and prints
// one JSON line per image with its regions in reading order. An image that cannot be read or
// recognised gets a line with its "error" instead, and the others are still read; the exit
// status is then 1. A failure to build the engine prints the error and exits 1.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/tool_support.h"
#include "engine/model_set.h"
#include "image/codec.h"
#include "vornocr/vornocr.h"

namespace {

constexpr const char* kUsage =
    "usage: ocr-demo [--models DIR] [--doc-orientation-model PATH] [--rectifier-model PATH]\n"
    "                [--textline-orientation-model PATH] [--text-type general|seal|table]\n"
    "                [--word-boxes] IMAGE.png...\n";

int usage(const std::string& problem = {}) {
  if (!problem.empty()) std::cerr << "ocr-demo: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

// Paths and error texts may hold bytes that are not UTF-8; they come out as U+FFFD instead of
// making dump throw.
std::string dump(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Points keep their order, each as an [x, y] pair. Starting from array() makes an empty polygon
// print as [] rather than null.
nlohmann::ordered_json polygon_json(const vorn_ocr_core::Polygon& polygon) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : polygon) out.push_back({p.x, p.y});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path models = "models";
  // An empty optional means the option was not given; the matching builder setter is then not
  // called, and the builder's own default stands.
  std::optional<std::string> doc_orientation, rectifier, textline_orientation, text_type;
  bool word_boxes = false;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Generic because `out` is a path for --models and an optional string for the others. It moves
    // `i` past the value, so the loop does not read the value again as an option or image, and
    // returns false without touching `out` when the command line ends first.
    auto value = [&](auto& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const std::string missing = arg + " needs a value";
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--models") {
      if (!value(models)) return usage(missing);
    } else if (arg == "--doc-orientation-model") {
      if (!value(doc_orientation)) return usage(missing);
    } else if (arg == "--rectifier-model") {
      if (!value(rectifier)) return usage(missing);
    } else if (arg == "--textline-orientation-model") {
      if (!value(textline_orientation)) return usage(missing);
    } else if (arg == "--text-type") {
      // The word is stored as typed and goes to the builder unchecked, so the usage text's three
      // choices are not enforced here.
      if (!value(text_type)) return usage(missing);
    } else if (arg == "--word-boxes") {
      word_boxes = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + arg + "'");
    } else {
      images.push_back(arg);
    }
  }
  // Checked after the loop, so -h still prints the help when no image is given.
  if (images.empty()) return usage("no image given");

  const velmora::ModelSetPaths files = velmora::model_set_paths(models);
  vorn_ocr::VORNOCRBuilder builder(files.det, files.rec, files.dict);
  // The optional stages have to be set before build(), which is called on an rvalue and may
  // consume the builder.
  if (doc_orientation) builder.document_orientation_model_path(*doc_orientation);
  if (rectifier) builder.rectification_model_path(*rectifier);
  if (textline_orientation) builder.text_line_orientation_model_path(*textline_orientation);
  if (text_type) builder.text_type(*text_type);
  if (word_boxes) builder.return_word_box(true);
  auto engine = std::move(builder).build();
  if (!engine) {
    std::cerr << engine.error().structural() << "\n";
    return 1;
  }
  bool failed = false;
  // Failures of single images go to stdout as JSON, not to stderr, so a reader still gets one line
  // for each image, in command-line order. Setting `failed` makes the exit status 1 without
  // stopping the loop.
  const auto report_failure = [&](const std::string& path, const vorn_ocr_core::EngineError& e) {
    std::cout << dump({{"image", path}, {"error", vorn_tools::error_text(e)}}) << "\n";
    failed = true;
  };
  for (const auto& path : images) {
    auto image = vorn_ocr_core::load_png(path);
    if (!image) {
      report_failure(path, image.error());
      continue;
    }
    // Filled with push_back so the image is moved in; a braced initialiser list would copy the
    // pixels.
    std::vector<vorn_ocr_core::RgbImage> batch;
    batch.push_back(vorn_ocr_core::to_rgb8(std::move(image).value()));
    auto results = engine->predict(std::move(batch));
    if (!results) {
      report_failure(path, results.error());
      continue;
    }
    // One image went in, so the first result is the one for this path.
    const auto& result = results.value().front();
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const auto& r : result.regions) {
      // These three keys appear in each region: a missing confidence is written as null and a
      // missing text as "", so text alone does not tell an unread region from an empty one.
      nlohmann::ordered_json region = {
          {"polygon", polygon_json(r.polygon)},
          {"confidence",
           r.confidence ? nlohmann::ordered_json(*r.confidence) : nlohmann::ordered_json()},
          {"text", r.text ? *r.text : std::string()}};
      // Unlike the keys above, word_boxes is left out when absent; a list that is present but
      // empty still prints as [].
      if (r.word_boxes) {
        nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
        for (const auto& b : *r.word_boxes) boxes.push_back(polygon_json(b));
        region["word_boxes"] = boxes;
      }
      if (r.line_orientation_angle) region["line_orientation_angle"] = *r.line_orientation_angle;
      regions.push_back(std::move(region));
    }
    // ordered_json keeps insertion order, so the keys print as image, then orientation_angle if
    // there is one, then regions.
    nlohmann::ordered_json line = {{"image", path}};
    if (result.orientation_angle) line["orientation_angle"] = *result.orientation_angle;
    // Set even when nothing was found, so a readable image without text gives "regions":[] and
    // does not count as a failure.
    line["regions"] = regions;
    std::cout << dump(line) << "\n";
  }
  return failed ? 1 : 0;
}
