/*
 * Builds each trace line whole in one string and hands it to write_stdout in one call; label and
 * time join without a separator.
 */
#include "common/trace.h"

#include <string>

#include "common/duration_text.h"
#include "startup/log.h"

namespace velmora {

void trace(std::string_view label, std::chrono::nanoseconds elapsed) {
  std::string line = "⏱️ [埋点] ";
  line += label;
  line += format_duration(elapsed);
  line += '\n';
  write_stdout(line);
}

void trace(std::string_view text) {
  std::string line = "⏱️ [埋点] ";
  line += text;
  line += '\n';
  write_stdout(line);
}

}  // namespace velmora
