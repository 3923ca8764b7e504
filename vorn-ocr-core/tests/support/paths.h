// Where tests find the committed fixtures, the synthetic models made at build time and the
// downloaded standard models. The build defines the three roots.
#pragma once

#include <filesystem>
#include <string>

namespace vorn_ocr_core::testing {

inline std::filesystem::path source_dir() { return VORN_SOURCE_DIR; }
inline std::filesystem::path synthetic_model(const std::string& name) {
  return std::filesystem::path(VORN_SYNTH_MODEL_DIR) / name;
}
inline std::filesystem::path standard_model(const std::string& name) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "models" / name;
}
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fixtures" / name;
}

}  // namespace vorn_ocr_core::testing
