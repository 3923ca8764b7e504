// SSE4 variants (SSE4.1 and SSSE3 instructions): eight pixels as two vectors of four lanes, the
// channel bytes gathered with byte shuffles.
#define VORN_KERNEL_VARIANT(name) name##_sse4
#define VORN_KERNEL_TARGET __attribute__((target("sse4.1")))
#define VORN_KERNEL_SHUFFLE 1
#define VORN_KERNEL_WIDE 0
#include "processors/kernels/variant_body.h"
