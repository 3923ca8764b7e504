// AVX2 variants (no FMA instructions, so a product and a sum are always rounded separately):
// eight pixels per step in one vector of eight lanes, the channel bytes gathered with one byte
// shuffle.
#define VORN_KERNEL_VARIANT(name) name##_avx2
#define VORN_KERNEL_TARGET __attribute__((target("avx2")))
#define VORN_KERNEL_SHUFFLE 1
#define VORN_KERNEL_WIDE 1
#include "processors/kernels/variant_body.h"
