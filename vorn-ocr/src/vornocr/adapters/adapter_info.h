// What every task adapter says about itself. Nothing in the pipeline reads it.
#pragma once

#include <cstdint>
#include <string>

namespace vorn_ocr {

enum class TaskKind : uint8_t {
  TextDetection,
  TextRecognition,
  DocumentOrientation,
  TextLineOrientation,
  DocumentRectification,
};

struct AdapterInfo {
  std::string task_name;
  std::string description;
  TaskKind kind;
};

}  // namespace vorn_ocr
