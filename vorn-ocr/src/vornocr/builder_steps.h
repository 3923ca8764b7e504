// The steps of VORNOCRBuilder::build that the engine's tests reach one by one: the
// dictionary's lines and the optional stages. Inside the engine only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inference/session_config.h"
#include "core/result.h"
#include "vornocr/adapters/orientation_adapters.h"
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"

namespace vorn_ocr {

// The dictionary's lines: split at LF, a CR right before an LF removed with it, no empty
// last line after a final LF, empty lines between LFs kept, a byte-order mark kept.
std::vector<std::string> dictionary_lines(std::string_view text);

// The optional stages with the engine's defaults; nothing when no model path is given.
vorn_ocr_core::Result<std::optional<UVDocRectifierAdapter>> build_rectifier_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session);
vorn_ocr_core::Result<std::optional<DocumentOrientationAdapter>> build_document_orientation_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session);
vorn_ocr_core::Result<std::optional<TextLineOrientationAdapter>> build_text_line_orientation_stage(
    const std::optional<std::filesystem::path>& model_path,
    const std::optional<vorn_ocr_core::SessionConfig>& session);

}  // namespace vorn_ocr
