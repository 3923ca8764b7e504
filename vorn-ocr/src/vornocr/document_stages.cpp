/*
 * Prepares pages before detection, straightens cropped lines before recognition, and maps result
 * polygons back afterwards. A page is first turned upright and then rectified, each step working
 * on the previous one's image. The turn is recorded with the turned image's size, which
 * unrotate_polygon later needs to undo it. That record survives only when no rectified image was
 * produced.
 */
#include "vornocr/document_stages.h"

#include "core/numeric.h"
#include "image/ops.h"

namespace vorn_ocr {

using vorn_ocr_core::Polygon;

Result<OrientedImage> correct_orientation(SharedImage image,
                                          const DocumentOrientationAdapter& adapter) {
  // The batch owns its images, so the page is copied in and the shared original stays available
  // for turning.
  std::vector<RgbImage> page;
  page.push_back(*image);
  VORN_TRY(auto answer, adapter.execute(make_owned_image_batch(std::move(page))));
  // No answer leaves the rotation unset, unlike class 0, which records an angle of 0.
  if (answer.empty() || answer.front().empty())
    return OrientedImage{std::move(image), std::nullopt};

  const uint64_t c = answer.front().front().class_id;
  const float angle = static_cast<float>(c) * 90.0f;
  SharedImage turned;
  switch (c) {
    case 1:
      turned = vorn_ocr_core::share_image(vorn_ocr_core::rotate270(*image));
      break;
    case 2:
      turned = vorn_ocr_core::share_image(vorn_ocr_core::rotate180(*image));
      break;
    case 3:
      turned = vorn_ocr_core::share_image(vorn_ocr_core::rotate90(*image));
      break;
    // Class 0 and classes above 3 keep the image as it is; unrotate_polygon likewise leaves points
    // alone for their angles.
    default:
      turned = std::move(image);
      break;
  }
  // The size must be read before the handle is moved out below. A 600x800 page of class 1 is
  // recorded as 800x600.
  DocumentRotation record{angle, turned->width, turned->height};
  return OrientedImage{std::move(turned), record};
}

// A null adapter skips its step, and an adapter's error ends the preparation.
Result<PreparedImage> prepare_document(const DocumentOrientationAdapter* orientation,
                                       const UVDocRectifierAdapter* rectifier, SharedImage image) {
  PreparedImage prepared;
  prepared.working_image = std::move(image);
  std::optional<DocumentRotation> candidate;
  if (orientation) {
    VORN_TRY(OrientedImage oriented, correct_orientation(prepared.working_image, *orientation));
    prepared.working_image = std::move(oriented.image);
    if (oriented.rotation) {
      prepared.orientation_angle = oriented.rotation->angle;
      candidate = oriented.rotation;
    }
  }
  if (rectifier) {
    std::vector<RgbImage> page;
    page.push_back(*prepared.working_image);
    VORN_TRY(auto rectified, rectifier->execute(make_owned_image_batch(std::move(page))));
    // With an empty answer the page stays as it was and the turn can still be undone.
    if (!rectified.empty()) {
      prepared.working_image = vorn_ocr_core::share_image(std::move(rectified.front()));
      prepared.rectified_image = prepared.working_image;
    }
  }
  // A rotation alone can't reverse rectification, so after it polygons stay in the rectified
  // image's coordinates. The orientation angle is reported either way.
  if (!prepared.rectified_image) prepared.rotation = candidate;
  return prepared;
}

// Crops are passed as shared handles, without copying pixels. Only the crop's image is turned; its
// polygon still describes the place on the page.
Result<void> orient_text_lines(const TextLineOrientationAdapter& adapter,
                               std::vector<RegionCrop>& crops) {
  std::vector<SharedImage> handles;
  handles.reserve(crops.size());
  for (const auto& c : crops) handles.push_back(c.crop);
  VORN_TRY(auto answer, adapter.execute(make_image_batch(std::move(handles))));
  // Crops beyond a short answer, or with an empty one, keep their image and get no angle.
  for (size_t i = 0; i < crops.size() && i < answer.size(); ++i) {
    if (answer[i].empty()) continue;
    const uint64_t c = answer[i].front().class_id;
    crops[i].line_orientation_angle = static_cast<float>(c) * 180.0f;
    if (c == 1)
      crops[i].crop = vorn_ocr_core::share_image(vorn_ocr_core::rotate180(*crops[i].crop));
  }
  return {};
}

// Width and height are those of the turned image. On a 600x800 page turned by class 1 to 800x600,
// the original point (100, 50) lies at (50, 500), and case 90 gives back (600 - 500, 50).
Polygon unrotate_polygon(const Polygon& polygon, float angle, uint32_t width, uint32_t height) {
  const int32_t a = vorn_ocr_core::saturating_cast<int32_t>(angle);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  Polygon out;
  out.reserve(polygon.size());
  for (const auto& p : polygon) {
    switch (a) {
      case 90:
        out.push_back({h - p.y, p.x});
        break;
      case 180:
        out.push_back({w - p.x, h - p.y});
        break;
      case 270:
        out.push_back({p.y, w - p.x});
        break;
      default:
        out.push_back(p);
        break;
    }
  }
  return out;
}

// Keeps the boxes' order and count, using the same turn for each.
std::vector<Polygon> unrotate_word_boxes(const std::vector<Polygon>& boxes, float angle,
                                         uint32_t width, uint32_t height) {
  std::vector<Polygon> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes) out.push_back(unrotate_polygon(b, angle, width, height));
  return out;
}

}  // namespace vorn_ocr
