#include "recognition/recognize.h"

#include <exception>

#include "recognition/line_assembly.h"
#include "startup/log.h"
#include "velmora_shell/stage_marks.h"

namespace velmora {
namespace {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// The engine lock held around `recognize`, which runs with the engine in hand.
template <class Recognize>
OcrRunResult with_engine(OcrState& state, Recognize recognize) {
  // The engine is read-only during a prediction: a call that fails part-way (memory ran out,
  // say) leaves it as usable as before. The failure is caught while the lock is held, so the
  // lock is let go normally and the next recognition runs; it is reported once the lock is free.
  std::exception_ptr failure;
  {
    auto guard = state.engine.lock();
    if (!guard) return std::string("OCR engine lock failed");
    try {
      const std::optional<vorn_ocr::OcrPipeline>& engine = **guard;
      if (!engine) return std::string("OCR engine is not loaded. Please check model files.");
      return recognize(*engine);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  const std::string reason = failure_text(failure);
  log_line("OCR recognition failed; the engine stays loaded: " + reason);
  return "OCR prediction failed: " + reason;
}

}  // namespace

OcrRunResult run_ocr(OcrState& state, RgbFrame picture, bool filter_noise) {
  return with_engine(state, [&](const vorn_ocr::OcrPipeline& engine) {
    return recognize_picture(engine, std::move(picture), filter_noise);
  });
}

OcrRunResult run_ocr(OcrState& state, FramedPicture picture, bool filter_noise) {
  return with_engine(state, [&](const vorn_ocr::OcrPipeline& engine) {
    return recognize_framed(engine, std::move(picture), filter_noise);
  });
}

FramedPicture frame_picture(const RgbFrame& picture, std::optional<RegionBorder> border,
                            std::vector<uint8_t> storage) {
  FramedPicture out;
  out.width = picture.width;
  out.height = picture.height;
  out.border = border.value_or(border_for(picture.width, picture.height));
  if (picture.empty() || out.border.empty()) {
    out.border = {};
    out.picture = picture;
  } else {
    out.picture = add_border(picture, out.border, std::move(storage));
  }
  return out;
}

OcrRunResult recognize_picture(const vorn_ocr::OcrPipeline& engine, RgbFrame picture,
                               bool filter_noise, std::optional<RegionBorder> border) {
  const RegionBorder frame = border.value_or(border_for(picture.width, picture.height));
  if (picture.empty() || frame.empty()) {
    const uint32_t width = picture.width;
    const uint32_t height = picture.height;
    return recognize_framed(engine, FramedPicture{std::move(picture), {}, width, height},
                            filter_noise);
  }
  FramedPicture framed = frame_picture(picture, frame);
  picture = {};  // the framed copy is all the engine needs
  return recognize_framed(engine, std::move(framed), filter_noise);
}

OcrRunResult recognize_framed(const vorn_ocr::OcrPipeline& engine, FramedPicture picture,
                              bool filter_noise) {
  const bool framed = !picture.border.empty();
  std::vector<vorn_ocr_core::RgbImage> pictures;
  pictures.push_back(std::move(picture.picture));
  velmora_shell::mark_stage("engine start");
  auto results = engine.predict(std::move(pictures));
  velmora_shell::mark_stage("engine end");
  if (!results) return "OCR prediction failed: " + results.error().structural();

  std::vector<RecognizedBox> boxes;
  if (!results.value().empty()) {
    for (auto& region : results.value().front().regions) {
      if (framed) {
        for (auto& point : region.polygon)
          point = to_region(point, picture.border, picture.width, picture.height);
      }
      if (auto box = keep_region(region, filter_noise)) boxes.push_back(std::move(*box));
    }
  }
  OcrOutput output = assemble_lines(std::move(boxes));
  velmora_shell::mark_stage("lines");
  return output;
}

}  // namespace velmora
