// Handing freed memory back to the operating system.
//
//   release_free_memory();  // after a call that allocated and freed a lot
#pragma once

namespace vorn_ocr_core {

// Frees the blocks the sessions' shared allocator keeps for reuse, then returns the C library's
// free heap pages to the system (every arena, not only the top of the main heap). Call it when
// no run is in progress. The allocator otherwise keeps them for later and the process stays as
// large as its largest call. Costs a walk over the free lists: call it once per large call, not per
// allocation.
void release_free_memory() noexcept;

}  // namespace vorn_ocr_core
