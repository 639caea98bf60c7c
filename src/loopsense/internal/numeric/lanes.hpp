#pragma once
// Four doubles that one operation treats lane by lane, each lane rounded as
// the same scalar operation would round it: loops whose terms are
// independent go four at a time with the very same bits. Compiled for AVX
// where a function says [[gnu::target("avx")]] and the processor has it
// (has_avx), as two SSE2 halves elsewhere.

#include <cstring>

namespace loopsense::numeric {

using Lanes = double __attribute__((vector_size(32)));

// No helper returns a vector: GCC warns (-Wpsabi) at every such call in code
// compiled without AVX, inlined or not.
[[gnu::always_inline]] inline void load_lanes(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// Whether the processor runs AVX code (checked once) and AVX is allowed.
bool has_avx();

// With false, has_avx answers false until allowed again: the tests run the
// SSE2 halves on AVX processors too.
void allow_avx(bool allowed);

}  // namespace loopsense::numeric
