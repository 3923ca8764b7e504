// Stage marks on the road of one selection, for the road benchmark (tools/road-bench): in a
// build with the test hook, and only when VELMORA_STAGE_LOG names a file, each mark appends
// "<name> <CLOCK_MONOTONIC seconds>" to that file. Other builds compile the marks away, so
// the program's output never changes.
#pragma once

#include <string_view>

namespace velmora {

#ifdef VELMORA_TEST_HOOK
void mark_stage(std::string_view name);
#else
inline void mark_stage(std::string_view) {}
#endif

}  // namespace velmora
