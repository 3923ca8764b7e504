// Stage marks on the roads the user waits on (Alt+Q to the frozen picture, a selection to its
// result), for the road benchmark (tools/road-bench) and capture-bench: in a build with the
// test hook, and only when VELMORA_STAGE_LOG names a file, each mark appends
// "<name> <CLOCK_MONOTONIC seconds>" to that file. In other builds a mark does nothing, so
// the program's output never changes. Any thread, any layer.
#pragma once

#include <string_view>

namespace velmora_shell {

void mark_stage(std::string_view name);

}  // namespace velmora_shell
