// The one place that says which Highway targets the blocks are compiled
// for; every translation unit of src/simd/ includes it before Highway.
// AVX-512 (AVX3) and AVX2 carry the blocks; the static baseline must be
// compiled too (it is where the dispatch lands on an older processor) but
// holds no blocks. SSE4 is left out: it would only cost compile time.
#pragma once

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSE4
#endif

// g++ 12 takes the intrinsics' deliberately undefined pass-through operands
// for uninitialised reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Inside a per-target body: whether this target carries the blocks.
#define KV_SIMD_BLOCKS (HWY_TARGET <= HWY_AVX2)
