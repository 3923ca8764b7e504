#include "vornocr/image_batch.h"

namespace vorn_ocr {

ImageBatch make_image_batch(std::vector<SharedImage> images) {
  ImageBatch batch;
  batch.image_names.resize(images.size());
  batch.images = std::move(images);
  return batch;
}

ImageBatch make_owned_image_batch(std::vector<RgbImage> images) {
  std::vector<SharedImage> handles;
  handles.reserve(images.size());
  for (auto& image : images) handles.push_back(vorn_ocr_core::share_image(std::move(image)));
  return make_image_batch(std::move(handles));
}

std::vector<RgbImage> take_batch_images(ImageBatch batch) {
  std::vector<RgbImage> out;
  out.reserve(batch.images.size());
  for (auto& handle : batch.images) {
    if (handle.use_count() == 1) {
      // The last holder: the pixels can be taken without a copy. The handle owns a const
      // image only so that shared holders cannot change it; nobody else can see it now.
      out.push_back(std::move(const_cast<RgbImage&>(*handle)));
    } else {
      out.push_back(*handle);
    }
    handle.reset();
  }
  return out;
}

}  // namespace vorn_ocr
