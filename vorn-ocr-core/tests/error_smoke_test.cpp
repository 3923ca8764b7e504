/*
 * Wraps an image-processing failure as an adapter failure and checks both text forms: the display
 * names only the outer step, while the structural form spells out the whole nested chain.
 */
#include <gtest/gtest.h>

#include "core/result.h"

using namespace vorn_ocr_core;

TEST(ErrorSmoke, WrappedCropFailure) {
  EngineError e = wrap_adapter_error("TextRecognitionAdapter", "crop", image_processing_error("bad"));
  EXPECT_EQ(e.display(), "adapter execution failed: TextRecognitionAdapter: crop");
  EXPECT_EQ(e.structural(),
            "Processing { kind: AdapterExecution, context: \"TextRecognitionAdapter: crop\", source: Processing { "
            "kind: ImageProcessing, context: \"bad\", source: OpaqueError(\"Image processing failed\") } }");
}
