// Where tests find the committed fixtures, the synthetic models made at build time and the
// downloaded standard models. The build defines the three roots.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vorn_ocr_core::testing {

inline std::filesystem::path source_dir() {
  return VORN_SOURCE_DIR;
}
inline std::filesystem::path synthetic_model(const std::string& name) {
  return std::filesystem::path(VORN_SYNTH_MODEL_DIR) / name;
}
inline std::filesystem::path standard_model(const std::string& name) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "models" / name;
}
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// Writes `bytes` to a file of this test process's own in the temporary folder. CTest runs the
// cases of one test binary as parallel processes, so a shared name would be rewritten under a
// reader's feet.
inline std::filesystem::path write_temp_file(const std::string& name, const std::string& bytes) {
  const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("vorn_test_" + std::to_string(::getpid()) + "_" + name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace vorn_ocr_core::testing
