/*
 * Builds a DB detector from its configuration and runs it on batches of images. db_predict resizes
 * the images, groups those that came out the same size, and takes one group at a time through
 * normalisation, the model and box extraction. Results are written back by original index, so
 * grouping does not change the output order. A failure in one group ends the call with an error
 * and drops the boxes already found.
 */
#include "models/detection/db.h"

#include <new>

#include "core/log.h"
#include "image/ops.h"
#include "models/model_forward.h"

namespace vorn_ocr_core {
namespace {
constexpr const char* kTarget = "vorn_ocr_core::models::detection::db";
}

DBModelConfig db_config_with_session(DBModelConfig config, SessionConfig session) {
  config.common.session_config = std::move(session);
  return config;
}

Result<DBModel> build_db_model(DBModelConfig config, const std::filesystem::path& model_path) {
  // Both branches bind the model input named "x"; only the first passes on the common
  // configuration.
  auto session = config.common.session_config
                     ? ModelSession::with_config(config.common, model_path, std::string("x"))
                     : ModelSession::create(model_path, std::string("x"));
  if (!session) return std::move(session).error();

  DetResizeConfig resize;
  resize.limit_side = config.limit_side.value_or(960);
  // long_side takes precedence: once it is set, the mode is LongSide even if limit_side was given
  // too.
  if (config.long_side) {
    resize.mode = DetResizeMode::LongSide{*config.long_side};
  } else {
    resize.mode = DetResizeMode::LimitSide{};
  }
  resize.max_side_limit = config.max_side_limit.value_or(4000);
  resize.limit_mode = config.limit_mode.value_or(LimitMode::Max);
  resize.filter = FilterType::Triangle;

  // The trailing false and true are channels_last and swap_rb.
  VORN_TRY(auto normalizer,
           ImageNormalizer::create(0.003921569f, std::vector<float>{0.485f, 0.456f, 0.406f},
                                   std::vector<float>{0.229f, 0.224f, 0.225f}, false, true));

  DBPostProcessConfig post;
  // The thresholds stored here serve as the model's own values; db_predict passes its arguments as
  // overrides beside them.
  post.max_candidates = config.max_candidates;
  post.score_threshold = config.score_threshold;
  post.box_threshold = config.box_threshold;
  post.unclip_ratio = config.unclip_ratio;
  post.score_region = config.score_region;
  post.box_shape = config.box_shape;
  post.dilate = config.dilate;
  post.min_box_side = 3.0f;
  return DBModel{std::move(session).value(), std::move(normalizer), resize, post};
}

Result<Array4> db_forward(const DBModel& model, const Array4& input) {
  return forward_first_output<4>(model.session, input, "DB");
}

Result<DetectionOutput> db_predict(const DBModel& model, std::vector<RgbImage> images,
                                   float score_threshold, float box_threshold, float unclip_ratio) {
  DetectionOutput result;
  // An empty batch succeeds with empty results and does not run the model.
  if (images.empty()) return result;
  // Taken before the images are moved away, as the error message and the result sizes still need
  // it.
  const size_t n = images.size();

  // A target the machine cannot hold surfaces as an allocation failure of the resize or of
  // the input tensor; the caller gets it as a value.
  const auto too_large = [](const DynamicImage& image) {
    return invalid_input("Detection input of " + std::to_string(image_width(image)) + "x" +
                         std::to_string(image_height(image)) + " pixels cannot be allocated");
  };
  std::vector<DynamicImage> wrapped = to_dynamic_images(std::move(images));
  DetResizedBatch resized_batch;
  try {
    resized_batch = resize_batch_for_detection(model.resize, std::move(wrapped));
  } catch (const std::bad_alloc&) {
    // The failure may come from any image in the batch, so the message gives the count and not one
    // size.
    return invalid_input("Detection input cannot be allocated for a batch of " + std::to_string(n) +
                         " images");
  }
  auto& [resized, shapes] = resized_batch;
  for (const DynamicImage& image : resized) {
    // Checks every resized size before the first group is normalised, so a bad one is reported
    // before any inference.
    VORN_CHECK(check_detection_target({image_width(image), image_height(image)}));
  }

  // Group by resized size in order of first appearance; members keep input order.
  std::vector<std::vector<size_t>> groups;
  // A tensor has a single height and width, so only equal sizes can share a run. Resized sizes
  // 960x640, 640x960, 960x640 give the groups {0, 2} and {1}. Comparing with the front member is
  // enough, since a group holds one size.
  for (size_t i = 0; i < n; ++i) {
    bool placed = false;
    for (auto& g : groups) {
      const auto& first = resized[g.front()];
      if (image_width(first) == image_width(resized[i]) &&
          image_height(first) == image_height(resized[i])) {
        g.push_back(i);
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({i});
  }
  if (log::enabled(log::Level::Debug)) {
    log::emit(log::Level::Debug, kTarget,
              "DB forward: " + std::to_string(n) + " images grouped into " +
                  std::to_string(groups.size()) + " shape batch(es)");
  }

  // Sized up front because groups fill the slots out of order.
  result.boxes.resize(n);
  result.scores.resize(n);
  const DBThresholds overrides{score_threshold, box_threshold, unclip_ratio};
  for (const auto& g : groups) {
    std::vector<DynamicImage> members;
    std::vector<DetShapeInfo> member_shapes;
    members.reserve(g.size());
    for (size_t i : g) {
      // An index belongs to exactly one group, so moving the image out leaves nothing that a later
      // group reads.
      members.push_back(std::move(resized[i]));
      member_shapes.push_back(shapes[i]);
    }
    const DynamicImage& first = members.front();
    // Starts out as the error, built while the first image is still there to be measured. If
    // normalize_batch throws bad_alloc, the assignment does not happen and this error is what the
    // next step returns.
    Result<Array4> normalized = too_large(first);
    try {
      normalized = model.normalizer.normalize_batch(std::move(members));
    } catch (const std::bad_alloc&) {
    }
    VORN_TRY(Array4 tensor, std::move(normalized));
    VORN_TRY(Array4 map, db_forward(model, tensor));
    VORN_TRY(auto boxes,
             boxes_from_prediction(model.postprocess, map, std::move(member_shapes), overrides));
    for (size_t k = 0; k < g.size(); ++k) {
      // k is the place within the group and g[k] the place in the input: for the group {0, 2}, k =
      // 1 fills slot 2.
      result.boxes[g[k]] = std::move(boxes.boxes[k]);
      result.scores[g[k]] = std::move(boxes.scores[k]);
    }
  }
  return result;
}

}  // namespace vorn_ocr_core
