// Baseline variants: what every x86-64 processor has (SSE2). Pixels eight at a time in two
// vectors of four lanes, the channel bytes read one by one (SSE2 has no byte shuffle).
#define VORN_KERNEL_VARIANT(name) name##_baseline
#define VORN_KERNEL_TARGET
#define VORN_KERNEL_SHUFFLE 0
#define VORN_KERNEL_WIDE 0
#include "processors/kernels/variant_body.h"
