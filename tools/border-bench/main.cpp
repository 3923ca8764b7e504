// border-bench [--models DIR] [--borders LIST] [--runs N] [--cases] [--only TEXT]
// Recognises snug selections cut from the committed fixtures (tight single lines, tight
// blocks, packed lines, lines wider than 1500 px) the way the back end does, once per border
// of LIST, and prints one JSON line per border: the mean character error rate over the
// single-line and the multi-line selections, the worst one, how many lost more than 30 % and
// how many read exactly (runs of spaces count as one, as the gaps between a line's regions give
// a number of spaces the expected text cannot know; a lost word space counts). Then it times
// recognition of the 600 x 200 selection fixture N times after one warm-up, without a border and
// with each border of LIST, and prints the medians in milliseconds, of the wall time and of the
// process's CPU time. LIST is comma-separated: "none", "edge:PX" (the edge colour) or "rep:PX"
// (edges replicated), "flat:N" or "flat:N:PX" (PX px of edge colour, 24 unless given, more at the
// top and bottom until the framed picture is at least 1/N as high as wide), or "auto" (the border
// the back end chooses); default "none,auto". --cases adds one line per selection and border with
// the text read; --only keeps the selections whose name holds TEXT.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/tool_support.h"
#include "engine/model_set.h"
#include "image/codec.h"
#include "recognition/recognize.h"
#include "support/tight_selections.h"
#include "vornocr/vornocr.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: border-bench [--models DIR] [--borders LIST] [--runs N] [--cases] [--only TEXT]\n"
    "  --models DIR   the model set's folder (default models)\n"
    "  --borders LIST none, auto, edge:PX, rep:PX, flat:N[:PX], comma-separated (default "
    "none,auto)\n"
    "  --runs N       timed runs of the 600 x 200 selection, 1 to 10000 (default 20)\n"
    "  --cases        one line per selection and border, with the text read\n"
    "  --only TEXT    only the selections whose name holds TEXT\n";

struct Setting {
  std::string name;
  std::optional<velmora::RegionBorder> border;  // nothing: the back end's own choice
  uint32_t flatness = 0;  // "flat:N[:PX]": the edge-colour border, at least 1/N as high as wide
  uint32_t flat_size = 24;

  std::optional<velmora::RegionBorder> for_picture(const vorn_ocr_core::RgbImage& p) const {
    if (flatness == 0) return border;
    return velmora::flat_border(p.width, p.height, flat_size, flatness);
  }
};

std::optional<Setting> parse_setting(const std::string& text) {
  if (text == "none") return Setting{text, velmora::RegionBorder{}};
  if (text == "auto") return Setting{text, std::nullopt};
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string kind = text.substr(0, colon);
  if (kind == "flat") {
    const auto second = text.find(':', colon + 1);
    const std::string_view rest = std::string_view(text).substr(colon + 1);
    const auto n = vorn_tools::parse_bounded(rest.substr(0, second - colon - 1), 1, 512);
    const auto px = second == std::string::npos
                        ? std::optional<long long>(24)
                        : vorn_tools::parse_bounded(rest.substr(second - colon), 0, 512);
    if (!n || !px) return std::nullopt;
    return Setting{text, std::nullopt, uint32_t(*n), uint32_t(*px)};
  }
  const auto px = vorn_tools::parse_bounded(std::string_view(text).substr(colon + 1), 0, 512);
  if (!px) return std::nullopt;
  const uint32_t n = uint32_t(*px);
  if (kind == "edge")
    return Setting{text, velmora::RegionBorder{n, n, velmora::BorderFill::EdgeColour}};
  if (kind == "rep")
    return Setting{text, velmora::RegionBorder{n, n, velmora::BorderFill::Replicate}};
  return std::nullopt;
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string read_text(const vorn_ocr::OcrPipeline& engine, const vorn_ocr_core::RgbImage& picture,
                      const Setting& setting) {
  auto result = velmora::recognize_picture(engine, picture, false, setting.for_picture(picture));
  if (auto* error = std::get_if<std::string>(&result)) return "<error> " + *error;
  const auto& output = std::get<velmora::OcrOutput>(result);
  return output.boxes.empty() ? std::string() : output.text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string models = "models";
  std::vector<Setting> settings;
  long long runs = 20;
  bool cases = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--models" && i + 1 < argc) {
      models = argv[++i];
    } else if (arg == "--borders" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        auto setting = parse_setting(item);
        if (!setting) {
          std::cerr << "border-bench: bad border " << item << "\n" << kUsage;
          return 2;
        }
        settings.push_back(*setting);
      }
    } else if (arg == "--runs" && i + 1 < argc) {
      auto n = vorn_tools::parse_bounded(argv[++i], 1, 10000);
      if (!n) {
        std::cerr << kUsage;
        return 2;
      }
      runs = *n;
    } else if (arg == "--cases") {
      cases = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (settings.empty()) settings = {*parse_setting("none"), *parse_setting("auto")};

  const std::filesystem::path dir(models);
  const velmora::ModelSetPaths files = velmora::model_set_paths(dir);
  auto engine = vorn_ocr::VORNOCRBuilder(files.det, files.rec, files.dict).build();
  if (!engine) {
    std::cerr << "border-bench: " << vorn_tools::error_text(engine.error()) << "\n";
    return 1;
  }
  const std::filesystem::path fixtures =
      std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fixtures";
  const auto selections = velmora::testing::tight_selections(fixtures);

  for (const auto& setting : settings) {
    double sum[2] = {0, 0}, worst[2] = {0, 0};
    int count[2] = {0, 0}, lossy[2] = {0, 0}, exact[2] = {0, 0};
    for (const auto& s : selections) {
      if (s.name.find(only) == std::string::npos) continue;
      const std::string got =
          velmora::testing::collapse_spaces(read_text(*engine, s.picture, setting));
      const std::string want = velmora::testing::collapse_spaces(s.text);
      const double cer = velmora::testing::character_error_rate(got, want);
      const int k = s.multi_line ? 1 : 0;
      if (got == want) ++exact[k];
      sum[k] += cer;
      worst[k] = std::max(worst[k], cer);
      ++count[k];
      if (cer > 0.3) ++lossy[k];
      if (cases) {
        std::cout << nlohmann::json{{"border", setting.name},
                                    {"case", s.name},
                                    {"size", std::to_string(s.picture.width) + "x" +
                                                 std::to_string(s.picture.height)},
                                    {"cer", cer},
                                    {"text", got}}
                         .dump()
                  << "\n";
      }
    }
    std::cout << nlohmann::json{{"border", setting.name},
                                {"single_lines", count[0]},
                                {"single_mean_cer", sum[0] / std::max(1, count[0])},
                                {"single_worst_cer", worst[0]},
                                {"single_lost_30pct", lossy[0]},
                                {"single_exact", exact[0]},
                                {"multi_line", count[1]},
                                {"multi_mean_cer", sum[1] / std::max(1, count[1])},
                                {"multi_worst_cer", worst[1]},
                                {"multi_lost_30pct", lossy[1]},
                                {"multi_exact", exact[1]}}
                     .dump()
              << std::endl;
  }

  auto png = vorn_ocr_core::load_png(fixtures / "bench_selection_600x200.png");
  if (!png) return 1;
  const auto selection = vorn_ocr_core::to_rgb8(std::move(png).value());
  std::vector<Setting> timed = {*parse_setting("none")};
  for (const auto& s : settings)
    if (s.name != "none") timed.push_back(s);
  std::vector<std::vector<double>> times(timed.size()), cpu(timed.size());
  for (size_t k = 0; k < timed.size(); ++k) read_text(*engine, selection, timed[k]);  // warm-up
  // Interleaved, so that the machine's load falls on every border alike; the process's CPU
  // time beside the wall time, since a loaded machine stretches the latter.
  for (long long r = 0; r < runs; ++r) {
    for (size_t k = 0; k < timed.size(); ++k) {
      const auto start = Clock::now();
      const double cpu_start = process_cpu_ms();
      read_text(*engine, selection, timed[k]);
      cpu[k].push_back(process_cpu_ms() - cpu_start);
      times[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  // The border's own cost: framing the picture, without the engine.
  for (size_t k = 0; k < timed.size(); ++k) {
    const auto border = timed[k].for_picture(selection).value_or(
        velmora::border_for(selection.width, selection.height));
    std::vector<double> framing;
    for (int r = 0; r < 200; ++r) {
      const auto start = Clock::now();
      auto framed = velmora::add_border(selection, border);
      framing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (framed.empty()) return 1;
    }
    std::cout << nlohmann::json{{"timing", "600x200"},
                                {"border", timed[k].name},
                                {"runs", runs},
                                {"median_ms", median(times[k])},
                                {"added_ms", median(times[k]) - median(times[0])},
                                {"cpu_median_ms", median(cpu[k])},
                                {"cpu_added_ms", median(cpu[k]) - median(cpu[0])},
                                {"framing_median_ms", median(framing)}}
                     .dump()
              << std::endl;
  }
  return 0;
}
