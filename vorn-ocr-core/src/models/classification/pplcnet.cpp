/*
 * Turns a batch of RGB images into ranked class predictions by resizing them, normalising them
 * into one tensor, running the model once and sorting each output row by score. The built model
 * carries the session, the normaliser and the input geometry, and the steps only read it. Images
 * are moved through preprocessing, scores are copied into rows for ranking, and names are attached
 * last, from the caller's labels or else from the model's class names. A final conversion regroups
 * the parallel id, score and name lists into one list of predictions per image.
 */
#include "models/classification/pplcnet.h"

#include <algorithm>
#include <utility>

#include "core/numeric.h"
#include "image/resize.h"
#include "models/model_forward.h"

namespace vorn_ocr_core {
namespace {

constexpr const char* kModelName = "PP-LCNet";

struct ScoredClass {
  uint64_t index;
  float score;
};

// a goes before b only when strictly better; a NaN on either side compares as equal, so the
// sort stays stable and total.
inline bool better(const ScoredClass& a, const ScoredClass& b) {
  return a.score > b.score;
}

// Walks each element left past strictly lower scores only, so equal scores are never swapped and
// stay in ascending class index.
void insertion_sort(std::vector<ScoredClass>& pairs) {
  for (size_t i = 1; i < pairs.size(); ++i) {
    for (size_t j = i; j > 0 && better(pairs[j], pairs[j - 1]); --j) {
      std::swap(pairs[j], pairs[j - 1]);
    }
  }
}

// Top-down stable merge sort. std::stable_sort would need a strict weak order, which a
// comparison that treats NaN as equal to everything is not.
void merge_sort(std::vector<ScoredClass>& pairs, std::vector<ScoredClass>& scratch, size_t lo,
                size_t hi) {
  // The range is half-open, [lo, hi), and scratch must be at least as long as pairs because both
  // are indexed by the same positions.
  if (hi - lo < 2) return;
  const size_t mid = lo + (hi - lo) / 2;
  merge_sort(pairs, scratch, lo, mid);
  merge_sort(pairs, scratch, mid, hi);
  // The right half supplies the next element only when it is strictly better. On a tie the left
  // one goes first, which is what makes the merge stable.
  size_t a = lo, b = mid, o = lo;
  while (a < mid && b < hi) scratch[o++] = better(pairs[b], pairs[a]) ? pairs[b++] : pairs[a++];
  while (a < mid) scratch[o++] = pairs[a++];
  while (b < hi) scratch[o++] = pairs[b++];
  std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(lo),
            scratch.begin() + static_cast<std::ptrdiff_t>(hi),
            pairs.begin() + static_cast<std::ptrdiff_t>(lo));
}

void sort_by_score(std::vector<ScoredClass>& pairs) {
  if (pairs.size() < 2) return;
  // Short rows are sorted in place without allocating; only rows of more than 20 classes pay for a
  // scratch buffer.
  if (pairs.size() <= 20) {
    insertion_sort(pairs);
    return;
  }
  std::vector<ScoredClass> scratch(pairs.size());
  merge_sort(pairs, scratch, 0, pairs.size());
}

}  // namespace

ClassifierPreprocessConfig classifier_preprocess_defaults() {
  ClassifierPreprocessConfig config;
  config.mean = {0.485f, 0.456f, 0.406f};
  config.std_dev = {0.229f, 0.224f, 0.225f};
  // With a 224 x 224 input, a short side of 256 leaves 32 surplus pixels, so the centred window
  // starts 16 pixels in on that axis.
  config.smaller_side = 256;
  config.input_size = {224, 224};
  config.scale = 1.0f / 255.0f;
  config.channels_last = false;
  config.filter = FilterType::Triangle;
  return config;
}

ClassifierConfig classifier_config_with_session(ClassifierConfig config,
                                                SessionConfig session_config) {
  config.session_config = std::move(session_config);
  return config;
}

Result<PPLCNetModel> build_classifier_model(ClassifierConfig config,
                                            const std::filesystem::path& model_path) {
  // Only the session settings are moved out of config here. The preprocess member stays intact, so
  // the reference taken to it below is still good when the model's constructor copies from it.
  Result<ModelSession> session =
      config.session_config
          ? ModelSession::with_config(CommonModelConfig{std::move(config.session_config), {}},
                                      model_path)
          : ModelSession::create(model_path);
  if (!session) return std::move(session).error();
  const ClassifierPreprocessConfig& pre = config.preprocess;
  VORN_TRY(ImageNormalizer normalizer,
           ImageNormalizer::create(pre.scale, pre.mean, pre.std_dev, pre.channels_last,
                                   /*swap_rb=*/false));
  return PPLCNetModel(std::move(session).value(), normalizer, pre);
}

Result<ClassificationOutput> classify_images(const PPLCNetModel& model,
                                             std::vector<RgbImage> images,
                                             const ClassificationOptions& options) {
  VORN_TRY(Array4 input, classifier_preprocess(model, std::move(images)));
  VORN_TRY(Array2 scores, classifier_forward(model, input));
  return classifier_postprocess(model, scores, options);
}

// Skipped images leave no gap in the batch, so output rows follow the surviving images: if the
// second of three has a zero side, rows 0 and 1 belong to images 0 and 2.
Result<Array4> classifier_preprocess(const PPLCNetModel& model, std::vector<RgbImage> images) {
  std::vector<RgbImage> resized;
  resized.reserve(images.size());
  for (RgbImage& slot : images) {
    // Each input is released as soon as its resized copy exists.
    const RgbImage image = std::move(slot);
    std::optional<RgbImage> out =
        model.smaller_side()
            ? resize_and_center_crop(image, *model.smaller_side(), model.input_height(),
                                     model.input_width(), model.filter())
            : resize_to_input(image, model.input_height(), model.input_width(), model.filter());
    if (out) resized.push_back(std::move(*out));
  }
  images.clear();
  return model.normalizer().normalize_batch(to_dynamic_images(std::move(resized)));
}

std::optional<RgbImage> resize_and_center_crop(const RgbImage& image, uint32_t smaller_side,
                                               uint32_t input_height, uint32_t input_width,
                                               FilterType filter) {
  (void)filter;  // linear is the only filter; resize_window computes exactly its result
  if (image.empty()) return std::nullopt;
  // Example: a 640 x 480 image with smaller_side 256 gives s = 0.533, so 341 x 256. A 224 x 224
  // window then starts at x0 = (341 - 224) / 2 = 58 and y0 = 16; the odd surplus pixel falls on
  // the right.
  const float s =
      static_cast<float>(smaller_side) / static_cast<float>(std::min(image.width, image.height));
  // Each axis is raised to the input size on its own, so the window can be filled but the
  // proportions may change: a 100 x 100 image with smaller_side 64 and an input 160 wide and 80
  // high is resized to 160 x 80, not 64 x 64.
  const float fw = std::max(round_half_away(static_cast<float>(image.width) * s),
                            static_cast<float>(input_width));
  const float fh = std::max(round_half_away(static_cast<float>(image.height) * s),
                            static_cast<float>(input_height));
  const uint32_t nw = saturating_cast<uint32_t>(fw);
  const uint32_t nh = saturating_cast<uint32_t>(fh);
  // f32 may round a huge input side up past the resized side; the window is clamped anyway.
  const uint32_t x0 = nw > input_width ? (nw - input_width) / 2 : 0;
  const uint32_t y0 = nh > input_height ? (nh - input_height) / 2 : 0;
  // Only the window is computed: resizing a thin strip whole could need gigabytes.
  return resize_window(image, nw, nh, x0, y0, input_width, input_height);
}

std::optional<RgbImage> resize_to_input(const RgbImage& image, uint32_t input_height,
                                        uint32_t input_width, FilterType filter) {
  if (image.empty()) return std::nullopt;
  // Height comes before width in this function's parameters, but resize takes width first. The
  // aspect ratio is not kept.
  return resize(image, input_width, input_height, filter);
}

Result<Array2> classifier_forward(const PPLCNetModel& model, const Array4& input) {
  return forward_first_output<2>(model.session(), input, kModelName);
}

ClassificationOutput classifier_postprocess(const PPLCNetModel& model, const Array2& scores,
                                            const ClassificationOptions& options) {
  std::vector<std::vector<float>> rows(scores.dim(0));
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].reserve(scores.dim(1));
    for (size_t j = 0; j < scores.dim(1); ++j) rows[i].push_back(scores(i, j));
  }
  Result<TopKResult> best = top_k(model.class_names(), rows, options.topk);
  // A topk of 0 or a row without classes ends here, with label_names unset as well as the lists
  // empty.
  if (!best) return {};
  TopKResult top = std::move(best).value();
  ClassificationOutput out;
  out.class_ids = std::move(top.class_ids);
  out.scores = std::move(top.scores);
  // Caller labels take precedence over names from the model's map. With neither, label_names stays
  // unset, and classification_to_image_results then returns nothing.
  if (!options.labels.empty()) {
    std::vector<std::vector<std::string>> names;
    names.reserve(out.class_ids.size());
    for (const auto& ids : out.class_ids) names.push_back(class_labels(ids, options.labels));
    out.label_names = std::move(names);
  } else {
    out.label_names = std::move(top.names);
  }
  return out;
}

Result<TopKResult> top_k(const std::optional<ClassNames>& class_names,
                         const std::vector<std::vector<float>>& rows, uint64_t k) {
  if (k == 0) return invalid_input("k must be greater than 0");
  TopKResult result;
  // This returns before names is created, so an empty batch has no names even when class_names is
  // given.
  if (rows.empty()) return result;
  if (class_names) result.names.emplace();
  result.class_ids.reserve(rows.size());
  result.scores.reserve(rows.size());
  std::vector<ScoredClass> pairs;
  for (const std::vector<float>& row : rows) {
    // One empty row fails the whole call, and results already gathered for earlier rows are
    // discarded.
    if (row.empty()) return invalid_input("Empty prediction vector");
    pairs.clear();
    pairs.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) pairs.push_back({i, row[i]});
    sort_by_score(pairs);
    // The minimum is taken in 64 bits before narrowing, so a huge k simply keeps every class. For
    // scores {0.1, 0.7, 0.2} and k = 2, the ids are {1, 2} and the scores {0.7, 0.2}.
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(k, pairs.size()));
    std::vector<uint64_t> ids(kept);
    std::vector<float> scores(kept);
    for (size_t i = 0; i < kept; ++i) {
      ids[i] = pairs[i].index;
      scores[i] = pairs[i].score;
    }
    if (result.names) {
      std::vector<std::string> names;
      names.reserve(kept);
      for (uint64_t id : ids) {
        auto it = class_names->find(id);
        names.push_back(it != class_names->end() ? it->second
                                                 : "Unknown(" + std::to_string(id) + ")");
      }
      result.names->push_back(std::move(names));
    }
    result.class_ids.push_back(std::move(ids));
    result.scores.push_back(std::move(scores));
  }
  return result;
}

std::vector<std::string> class_labels(std::span<const uint64_t> class_ids,
                                      std::span<const std::string> labels) {
  std::vector<std::string> names;
  names.reserve(class_ids.size());
  for (uint64_t id : class_ids) {
    // The id is compared before it is narrowed to an index. With two labels, id 1 gives the second
    // label and id 2 gives "class_2".
    names.push_back(id < labels.size() ? labels[static_cast<size_t>(id)]
                                       : "class_" + std::to_string(id));
  }
  return names;
}

std::vector<std::vector<ClassPrediction>> classification_to_image_results(
    ClassificationOutput output) {
  std::vector<std::vector<ClassPrediction>> results;
  if (!output.label_names) return results;
  auto& names = *output.label_names;
  // The three lists are walked in parallel, so the shortest one sets the length, here for images
  // and again below for classes. Surplus entries are ignored.
  const size_t images = std::min({output.class_ids.size(), output.scores.size(), names.size()});
  results.reserve(images);
  for (size_t i = 0; i < images; ++i) {
    const size_t n =
        std::min({output.class_ids[i].size(), output.scores[i].size(), names[i].size()});
    std::vector<ClassPrediction> predictions;
    predictions.reserve(n);
    for (size_t j = 0; j < n; ++j) {
      // The output was taken by value, so its label strings can be moved out instead of copied.
      predictions.push_back({std::move(names[i][j]), output.class_ids[i][j], output.scores[i][j]});
    }
    results.push_back(std::move(predictions));
  }
  return results;
}

}  // namespace vorn_ocr_core
