// velmora-ocr: the screen-text reader's program.
#include <malloc.h>
#include <stdlib.h>

#include "startup/app.h"

namespace {

// Every capture, picture and tensor of a recognition is megabytes large, and short-lived
// threads (one per capture and per recognition) each take a heap arena of their own. With the
// C library's defaults the arenas keep what those blocks leave behind, and the threshold above
// which blocks are mapped straight from the system rises with every large block freed, so that
// later large blocks stay in the arenas too. A fixed threshold keeps large blocks mapped (and
// given back when freed), and few arenas bound what the rest can hold.
//
// The web processes that show the pages are started by the program and read the same settings
// from their environment: there every decoded frozen picture and every painting thread's buffers
// came from a heap arena of their own, which kept tens of megabytes each long after the picture
// was gone. A setting that the user gave the program is left as it is.
void keep_the_heap_small() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
  setenv("MALLOC_MMAP_THRESHOLD_", "262144", 0);
  setenv("MALLOC_ARENA_MAX", "2", 0);
}

}  // namespace

int main() {
  keep_the_heap_small();
  auto shell = velmora_shell::make_platform_shell();
  return velmora::app_entry(*shell, velmora_shell::compiled_page_assets());
}
