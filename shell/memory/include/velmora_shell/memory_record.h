// One entry of the in-memory shell's ordered log: a window operation as it took effect, an
// event, or an app-level call.
#pragma once

#include <string>

namespace velmora_shell::memory {

enum class RecordKind { WindowOp, Event, App };

struct Record {
  RecordKind kind = RecordKind::WindowOp;
  std::string subject;    // window label, event name, or "app"
  std::string operation;  // window or app operation; empty for events
  std::string arguments;  // e.g. "300,200" or "true"; an event's payload text
};

}  // namespace velmora_shell::memory
