// Handing freed memory back to the operating system.
//
//   release_free_memory();  // after a call that allocated and freed a lot
#pragma once

namespace vorn_ocr_core {

// Unmaps the large blocks the sessions' shared allocator keeps for reuse. Call it when no run
// is in progress, once per large call: a call maps its blocks afresh afterwards. The C
// library's own heap is left alone: trimming it after every call cost more time than the
// few megabytes it returned.
void release_free_memory() noexcept;

}  // namespace vorn_ocr_core
