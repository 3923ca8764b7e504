// The engine's logging facade. Code emits events with a target (the emitting module's path,
// such as "vorn_ocr_core::models::detection::db", or "ocr" for the pipeline) and a level.
// Nothing is recorded unless a recorder is installed; the program installs none, tests do.
// The engine never depends on whether an event was recorded.
//
//   if (log::enabled(log::Level::Debug))
//     log::emit(log::Level::Debug, "vorn_ocr_core::processors::db_postprocess", "DBPostProcess:
//     ...");
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_ocr_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void record(const Event& event) = 0;
};

// Installs (or, with nullptr, removes) the process-wide recorder. Thread-safe.
void set_recorder(std::shared_ptr<Recorder> recorder);

// True when a recorder is installed: callers skip building messages otherwise.
bool enabled(Level level);

void emit(Level level, std::string_view target, std::string message,
          std::vector<Field> fields = {});

}  // namespace vorn_ocr_core::log
